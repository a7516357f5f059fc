/*
 * Both functions work on profile lists handed in by value or const reference and leave storing to
 * the caller. The first returns an edited copy; the second awaits one update at a time.
 */
#include "dashboard_profiles.h"

#include <stdexcept>

namespace kerravo {

std::optional<QList<Profile>> profilesWithSelection(const QList<Profile> &profiles,
                                                    const std::optional<QString> &currentId,
                                                    const QString &group, const QString &node) {
    if (!currentId)
        return std::nullopt;
    for (qsizetype i = 0; i < profiles.size(); ++i) {
        if (profiles[i].id != *currentId)
            continue;
        // Compared through the iterator, so an absent group is not mistaken for one stored with an
        // empty node name.
        const auto it = profiles[i].selectedMap.constFind(group);
        if (it != profiles[i].selectedMap.constEnd() && *it == node)
            return std::nullopt;
        QList<Profile> next = profiles;
        next[i].selectedMap.insert(group, node);
        next[i].isUpdating = false;
        return next;
    }
    return std::nullopt;
}

// The list is the coroutine's own copy, so replacing the caller's list during a download cannot
// disturb the loop.
QCoro::Task<> updateAllProfiles(QList<Profile> profiles, std::function<QCoro::Task<>(Profile)> update) {
    for (const Profile &profile : profiles) {
        if (profile.url.isEmpty())
            continue;
        // Without a download nothing is updated: say so rather than report success.
        if (!update)
            throw std::runtime_error("profile updates are not available");
        Profile copy = profile;
        co_await update(std::move(copy));
    }
}

} // namespace kerravo
