#include "state/providers/selected_proxy.h"

#include <QSet>

namespace kerravo {

QString getCurrentSelectedName(const Group &group, const QString &selected) {
    const QString now = group.now.value_or(QString());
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
        state.testUrl = group->testUrl;
    }
    return state;
}

std::optional<DelayMap> withDelay(const DelayMap &table, const Delay &delay) {
    const auto inner = table.constFind(delay.url);
    const DelayEntry held = inner != table.cend() ? inner->value(delay.name) : DelayEntry{};
    const DelayEntry entry = delay.entry();
    if (held == entry)
        return std::nullopt;
    DelayMap next = table;
    // operator[] detaches the copied inner map from the one older tables hold.
    next[delay.url][delay.name] = entry;
    return next;
}

} // namespace kerravo
