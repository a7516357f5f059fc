/*
 * Turns the core's flat JSON report into an ordered list of groups. parseGroups takes the order
 * from the member list of the GLOBAL entry, reads each listed group, and only then has
 * sortedMembers arrange the members, because a sort by delay looks nested groups up in the
 * complete list. What the sort depends on arrives in GroupsInputs, and nothing is kept between
 * calls. A missing GLOBAL list or an unreadable group throws, while listed names that are not
 * groups are passed over.
 */
#include "state/groups_parser.h"

#include "state/providers/selected_proxy.h"

#include <algorithm>
#include <stdexcept>

namespace kerravo {

namespace {

const char globalName[] = "GLOBAL";

// A group is told from a plain node by its type naming a GroupType; a missing or non-text type
// counts as no group.
bool isGroupEntry(const json &entry) {
    if (!entry.is_object())
        return false;
    const auto type = entry.find("type");
    return type != entry.end() && type->is_string() &&
           enumFromName<GroupType>(type->get_ref<const std::string &>()).has_value();
}

// Measured first, then not measured, then failed; by value within a class.
int delayClass(qint64 delay) {
    // Delays of 80, 0, -1 and 30 get classes 0, 1, 2 and 0, and so sort as 30, 80, 0, -1.
    return delay > 0 ? 0 : (delay == 0 ? 1 : 2);
}

} // namespace

QList<Proxy> sortedMembers(const Group &group, const QList<Group> &groups, const GroupsInputs &inputs) {
    QList<Proxy> members = group.all;
    switch (inputs.sortType) {
    case ProxiesSortType::none:
        break;
    case ProxiesSortType::name:
        // Code unit by code unit: upper case before lower case.
        std::sort(members.begin(), members.end(),
                  [](const Proxy &a, const Proxy &b) { return QStringView(a.name) < QStringView(b.name); });
        break;
    case ProxiesSortType::delay: {
        // The group's own test URL goes before the general one, and a URL found while resolving a
        // member goes before both.
        const QString groupUrl = group.testUrl && !group.testUrl->isEmpty() ? *group.testUrl : inputs.testUrl;
        QList<std::pair<qint64, Proxy>> keyed;
        keyed.reserve(members.size());
        for (const Proxy &member : members) {
            const SelectedProxyState state =
                computeRealSelectedProxyState(member.name, groups, inputs.selectedMap);
            const QString url = state.testUrl && !state.testUrl->isEmpty() ? *state.testUrl : groupUrl;
            // A member that is itself a group is ranked by the proxy it resolves to. No recorded
            // delay counts as 0, which is the "not measured" class.
            const qint64 delay = nodeDelay(inputs.delayMap, state.proxyName, url).value.value_or(0);
            keyed.append({delay, member});
        }
        // Delays are looked up once per member beforehand, so the comparison stays cheap;
        // stability keeps the core's order among equal delays.
        std::stable_sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) {
            const int ca = delayClass(a.first), cb = delayClass(b.first);
            return ca != cb ? ca < cb : a.first < b.first;
        });
        members.clear();
        for (auto &entry : keyed)
            members.append(std::move(entry.second));
        break;
    }
    }
    return members;
}

QList<Group> parseGroups(const json &report, const GroupsInputs &inputs) {
    if (!report.is_object() || report.empty())
        return {};
    const auto global = report.find(globalName);
    if (global == report.end() || !global->is_object())
        throw std::runtime_error("the core's proxies report has no GLOBAL entry");
    const auto globalAll = global->find("all");
    if (globalAll == global->end() || !globalAll->is_array())
        throw std::runtime_error("the core's GLOBAL entry has no member list");

    std::vector<std::string> names{globalName};
    for (const json &member : *globalAll) {
        if (!member.is_string())
            continue;
        const std::string &name = member.get_ref<const std::string &>();
        // GLOBAL is already first in the list, so a mention of itself must not add it twice.
        if (name == globalName)
            continue;
        const auto entry = report.find(name);
        if (entry != report.end() && isGroupEntry(*entry))
            names.push_back(name);
    }

    QList<Group> groups;
    groups.reserve(qsizetype(names.size()));
    for (const std::string &name : names) {
        const json &entry = report.at(name);
        auto group = Group::fromProxiesReport(entry, report);
        if (!group)
            throw std::runtime_error("the core's group " + name +
                                     " is unreadable: " + group.error().toStdString());
        groups.append(std::move(*group));
    }
    // Sorting by delay follows nested groups, so every group is read first.
    QList<Group> sorted;
    sorted.reserve(groups.size());
    for (const Group &group : groups) {
        Group copy = group;
        // The lookup gets the complete unsorted list; the sorted one is still being filled and
        // would lack later groups.
        copy.all = sortedMembers(group, groups, inputs);
        sorted.append(std::move(copy));
    }
    return sorted;
}

} // namespace kerravo
