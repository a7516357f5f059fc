#pragma once

// The core's flat "getProxies" report turned into the ordered groups the
// pages show, each group's members sorted as the user chose.

#include "models/app_state.h"
#include "models/group.h"
#include "models/settings_enums.h"

#include <QMap>
#include <QString>

namespace kerravo {

struct GroupsInputs {
    QString testUrl;
    DelayMap delayMap;
    QMap<QString, QString> selectedMap;
    ProxiesSortType sortType = ProxiesSortType::none;
};

// "GLOBAL" first, then the groups in the order the global selector lists
// them. Throws std::runtime_error when the report has no global selector
// with a member list; an empty report gives no groups.
QList<Group> parseGroups(const json &report, const GroupsInputs &inputs);

// The members of a group in the order of the sort type.
QList<Proxy> sortedMembers(const Group &group, const QList<Group> &groups, const GroupsInputs &inputs);

} // namespace kerravo
