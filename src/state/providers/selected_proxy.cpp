/*
 * Finds the proxy really in use behind nested groups, and reads and updates delay tables.
 * computeRealSelectedProxyState takes one hop at a time, asking getCurrentSelectedName which
 * member a group uses. withDelay files a result under two keys, its test address and
 * latestDelayKey, and nodeDelay looks under the second one first. The functions share no state and
 * leave the tables and lists they are given unchanged.
 */
#include "state/providers/selected_proxy.h"

#include <QSet>

namespace kerravo {

QString getCurrentSelectedName(const Group &group, const QString &selected) {
    const QString now = group.now.value_or(QString());
    // With `now` N1 and `selected` N2, a URLTest or Fallback group gives N1, another group N2.
    // Either falls back to the other name, so the result is empty only when both are.
    if (group.type == GroupType::URLTest || group.type == GroupType::Fallback)
        return now.isEmpty() ? selected : now;
    return selected.isEmpty() ? now : selected;
}

SelectedProxyState computeRealSelectedProxyState(const QString &name, const QList<Group> &groups,
                                                 const QMap<QString, QString> &selectedMap) {
    SelectedProxyState state{name, false, std::nullopt};
    QSet<QString> visited;
    while (!state.proxyName.isEmpty() && !visited.contains(state.proxyName)) {
        visited.insert(state.proxyName);
        state.group = true;
        const auto group = std::find_if(groups.cbegin(), groups.cend(),
                                        [&](const Group &g) { return g.name == state.proxyName; });
        if (group == groups.cend())
            break;
        const QString chosen = getCurrentSelectedName(*group, selectedMap.value(state.proxyName));
        if (chosen.isEmpty())
            break;
        state.proxyName = chosen;
        // For A choosing B and B choosing node N, the walk ends at N with B's test address: N
        // matches no group, so the address of the last group passed stays.
        state.testUrl = group->testUrl;
    }
    return state;
}

namespace {
std::optional<DelayEntry> held(const DelayMap &table, const QString &url, const QString &name) {
    const auto inner = table.constFind(url);
    if (inner == table.cend())
        return std::nullopt;
    const auto found = inner->constFind(name);
    return found != inner->cend() ? std::optional<DelayEntry>(*found) : std::nullopt;
}
} // namespace

std::optional<DelayMap> withDelay(const DelayMap &table, const Delay &delay) {
    const DelayEntry entry = delay.entry();
    // An absent entry counts as none.
    if (held(table, delay.url, delay.name).value_or(DelayEntry{}) == entry &&
        held(table, latestDelayKey, delay.name).value_or(DelayEntry{}) == entry)
        return std::nullopt;
    DelayMap next = table;
    // operator[] detaches the copied inner map from the one older tables hold.
    next[delay.url][delay.name] = entry;
    next[latestDelayKey][delay.name] = entry;
    return next;
}

DelayEntry nodeDelay(const DelayMap &table, const QString &proxyName, const QString &url) {
    if (const std::optional<DelayEntry> latest = held(table, latestDelayKey, proxyName))
        return *latest;
    return held(table, url, proxyName).value_or(DelayEntry{});
}

} // namespace kerravo
