#pragma once

// The decisions of the proxies page that need no screen (the delay bands
// are the shared rule of delay_band.h): node labels and rates, which card is selected, what a tap on a card
// switches to, the grid's storage key, the tab of the current group, and
// which profiles the node update re-points.

#include "models/enums.h"
#include "models/profile.h"
#include "ui/widgets/delay_band.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

namespace kerravo {

// A panel tag with the emoji of the first key it contains.
QString decorateNodeTag(const QString &tag);
// Region, VIP, line and multiplier labels read from a node's name.
QStringList labelsFromNodeName(const QString &name);
// The panel's tags when there are any, else the labels of the name.
QStringList nodeLabelsOf(const QStringList &tags, const QString &name);
// 2 gives "2x", 1.5 gives "1.5x".
QString rateText(double rate);

// The node a grid card of the group counts as selected (none for an
// automatic group without a stored choice).
std::optional<QString> cardSelectedName(GroupType type, const std::optional<QString> &entry,
                                        const std::optional<QString> &now);
// What a tap on node `node` stores for the group: none when the group's type
// cannot be switched; "" releases the pin of an automatic group.
std::optional<QString> nextProxyOnTap(GroupType type, const std::optional<QString> &current,
                                      const QString &node);

// The key under which a group's grid keeps its scroll offset.
QString gridStorageKey(const std::optional<QString> &profileId, const QString &groupName);

// The tab of the current group: its index among the names, 0 when absent;
// -1 without names.
int tabIndexOf(const QStringList &names, const std::optional<QString> &current);

// The copies the node update refreshes: the profiles of the panel's own
// subscription pointed at the account's subscribe URL, every other profile
// with its own URL; each with its updating flag off.
QList<Profile> profilesToUpdate(const QList<Profile> &profiles, const QString &subscribeUrl,
                                const std::function<bool(const QUrl &)> &isPanelUrl);

} // namespace kerravo
