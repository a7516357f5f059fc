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

// The delay table with one entry set, under its test address and as the
// node's latest (under `latestDelayKey`), or nothing when it already holds
// that value. The inner maps are copied, so tables handed out before keep
// their values.
std::optional<DelayMap> withDelay(const DelayMap &table, const Delay &delay);

// Where the table keeps each node's latest result, whichever group and test
// address it was tested through (no test address is empty).
inline const QString latestDelayKey;

// A node's one delay, the same in every group: its latest result; in a
// table written before the latest was kept, the one under `url`.
DelayEntry nodeDelay(const DelayMap &table, const QString &proxyName, const QString &url);

} // namespace kerravo
