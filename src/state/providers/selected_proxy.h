#pragma once

// The proxy a group really uses behind nested groups, and the one-entry
// change of the delay table.

#include "models/app_state.h"
#include "models/delay.h"
#include "models/view_states.h"

namespace kerravo {

// The member a group currently uses: the core's own choice wins for the
// automatic groups, the user's stored choice for the others.
QString getCurrentSelectedName(const Group &group, const QString &selected);

// Follows the chosen members from `name` through nested groups; a group met
// a second time ends the walk there.
SelectedProxyState computeRealSelectedProxyState(const QString &name, const QList<Group> &groups,
                                                 const QMap<QString, QString> &selectedMap);

// The delay table with one entry set, or nothing when it already holds that
// value. The inner map is copied, so tables handed out before keep their values.
std::optional<DelayMap> withDelay(const DelayMap &table, const Delay &delay);

} // namespace kerravo
