#pragma once

// The two profile operations of the node choice and the node update: the
// selection stored in the current profile, and the update of every profile
// that has a URL.

#include "models/profile.h"

#include <QList>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace kerravo {

// The profile list with group -> node stored in the current profile's
// selection (the profile's updating flag cleared); nothing when there is no
// current profile or it holds that choice already.
std::optional<QList<Profile>> profilesWithSelection(const QList<Profile> &profiles,
                                                    const std::optional<QString> &currentId,
                                                    const QString &group, const QString &node);

// Updates the profiles that have a URL, one after the other, in list order;
// the first failure ends the run and reaches the caller. With no `update`
// and a profile to update, the run fails.
QCoro::Task<> updateAllProfiles(QList<Profile> profiles, std::function<QCoro::Task<>(Profile)> update);

} // namespace kerravo
