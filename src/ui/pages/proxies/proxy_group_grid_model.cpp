/*
 * Serves the members of one group, chosen by name, as a flat list for the card grid. While
 * attached, the model listens to the groups, the query, the delays and the selection. A changed
 * group resets the whole list, while delays, selection and tags only emit dataChanged for their
 * own roles and leave the rows in place. The group and the selected name are cached in group_ and
 * selected_; delays, labels and rates are read from the providers and the page services whenever a
 * card asks for them.
 */
#include "ui/pages/proxies/proxy_group_grid_model.h"

#include "core/completion.h"
#include "l10n/app_messages.h"
#include "state/app_controller.h"
#include "state/providers/provider_container.h"
#include "ui/pages/proxies/proxies_actions.h"
#include "ui/pages/proxies/proxies_list_model.h"
#include "ui/pages/proxies/proxies_rules.h"
#include "ui/widgets/snack.h"

#include <QColor>
#include <QTimer>

namespace kerravo {

ProxyGroupGridModel::ProxyGroupGridModel(QObject *parent) : QAbstractListModel(parent) {}

ProxyGroupGridModel::~ProxyGroupGridModel() {
    // Ends the lifetime first, so a tag fetch still under way finds its token dead and does not
    // touch the model when it resumes.
    lifetime_.end();
    detach();
}

int ProxyGroupGridModel::rowCount(const QModelIndex &parent) const {
    // A flat list: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(group_.all.size());
}

QHash<int, QByteArray> ProxyGroupGridModel::roleNames() const {
    return {{NameRole, "name"},
            {TypeRole, "type"},
            {KeyRole, "key"},
            {DelayRole, "delay"},
            {SelectedRole, "selected"},
            {LabelsRole, "labels"},
            {RateRole, "rate"},
            {DelayBandRole, "delayBand"},
            {DelayTextRole, "delayText"},
            {DelayColorRole, "delayColor"}};
}

QString ProxyGroupGridModel::groupType() const {
    return QString::fromLatin1(EnumNames<GroupType>::names[std::size_t(group_.type)]);
}

QVariant ProxyGroupGridModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= group_.all.size())
        return {};
    const Proxy &proxy = group_.all[index.row()];
    const ProxiesPageServices &s = ProxiesServices::current();
    switch (role) {
    case NameRole:
        return proxy.name;
    case TypeRole:
        return proxy.type;
    case KeyRole:
        // Joined with the group name because the same node can be a member of several groups: node
        // A in group G gives "G.A".
        return group_.name + QLatin1Char('.') + proxy.name;
    case DelayRole:
    case DelayBandRole:
    case DelayTextRole:
    case DelayColorRole: {
        ProviderContainer *p = proxiesProviders();
        // The delay depends on the node and on the group's test URL, so one node can show
        // different delays in two groups. Without providers an empty entry stands in, and
        // DelayRole gives an invalid variant when there is no value.
        const DelayEntry d = p ? p->getDelayProvider(proxy.name, group_.testUrl).state() : DelayEntry{};
        if (role == DelayBandRole)
            return delayBandName(delayBand(d.value));
        if (role == DelayTextRole)
            return delayText(d, false);
        if (role == DelayColorRole)
            return QColor::fromRgba(bandColor(delayBand(d.value)));
        return d.value ? QVariant(qlonglong(*d.value)) : QVariant();
    }
    case SelectedRole:
        // Compares with the cached name, so refresh and onSelection must keep selected_ up to date
        // before they notify the view.
        return selected_ && *selected_ == proxy.name;
    case LabelsRole:
        return nodeLabelsOf(s.tags(proxy.name), proxy.name);
    case RateRole: {
        const std::optional<double> r = s.rate(proxy.name);
        return r ? rateText(*r) : QString();
    }
    }
    return {};
}

void ProxyGroupGridModel::setGroupName(const QString &name) {
    if (name == groupName_)
        return;
    groupName_ = name;
    refresh();
}

void ProxyGroupGridModel::attach() {
    ProviderContainer *p = proxiesProviders();
    // A second attach while subscriptions are held does nothing, so no change is handled twice;
    // after detach the model can be attached again.
    if (!p || !subscriptions_.empty())
        return;
    auto again = [this](const auto &, const auto &) { refresh(); };
    subscriptions_.push_back(p->currentGroupsStateProvider().listen(again));
    subscriptions_.push_back(p->queryMapProvider().listen(again));
    subscriptions_.push_back(p->delayDataSourceProvider().listen(
        [this](const std::optional<DelayMap> &before, const DelayMap &after) {
            // Without an earlier map the comparison runs against an empty one.
            onDelays(before.value_or(DelayMap{}), after);
        }));
    subscriptions_.push_back(
        p->selectedMapProvider().listen([this](const auto &, const auto &) { onSelection(); }));
    refresh();
    // The panel's tags, once while none are held; the cards redraw after.
    [](ProxyGroupGridModel *self, LifetimeToken alive) -> QCoro::Task<> {
        // The lambda captures nothing and takes the model and its token as parameters, which live
        // in the coroutine frame; captures would be gone with the temporary closure after the
        // first suspension. The token is tested before self is used, as the model may have been
        // destroyed during the wait. A fetch that timed out or threw a standard exception is only
        // logged, so the redraw follows then too.
        co_await loadNodeTags();
        if (alive && self->rowCount() > 0)
            emit self->dataChanged(self->index(0), self->index(self->rowCount() - 1), {LabelsRole, RateRole});
    }(this, lifetime_.token());
}

QCoro::Task<> ProxyGroupGridModel::loadNodeTags() {
    // A copy, so the hooks used here stay valid across the wait even if another set is installed
    // meanwhile.
    const ProxiesPageServices s = ProxiesServices::current();
    if (s.hasTags())
        co_return;
    try {
        // Turns the fetch, which returns nothing, into a task with a value, so that an empty
        // optional from withTimeLimit can only mean that the time ran out. The function is taken
        // by value to keep it alive in the frame.
        auto fetch = [](std::function<QCoro::Task<>()> f) -> QCoro::Task<bool> {
            co_await f();
            co_return true;
        };
        QCoro::Task<bool> running = fetch(s.fetchTags);
        const std::optional<bool> done =
            co_await withTimeLimit(std::move(running), s.clockRef(), Clock::Duration(10000));
        if (!done)
            proxiesLog(QStringLiteral("[PROXIES_TAB] 获取tags超时"));
    } catch (const std::exception &e) {
        proxiesLog(QStringLiteral("[PROXIES_TAB] 获取tags失败: ") + QString::fromUtf8(e.what()));
    }
}

void ProxyGroupGridModel::detach() {
    subscriptions_.clear();
}

std::optional<QString> ProxyGroupGridModel::selectedName() const {
    ProviderContainer *p = proxiesProviders();
    if (!p)
        return std::nullopt;
    const QMap<QString, QString> &map = p->selectedMapProvider().state();
    // The map's value() gives an empty string for a missing key, so contains() is needed to tell a
    // group without an entry from one whose stored name is empty.
    const auto entry = map.contains(group_.name) ? std::optional(map.value(group_.name)) : std::nullopt;
    return cardSelectedName(group_.type, entry, group_.now);
}

void ProxyGroupGridModel::refresh() {
    ProviderContainer *p = proxiesProviders();
    // Stays a default Group when there are no providers or the name is not among the filtered
    // groups, for instance when the query hides it; the grid then drops the group it showed.
    Group next;
    if (p) {
        const QList<Group> groups = filterGroups(p->currentGroupsStateProvider().state().value,
                                                 p->queryMapProvider().state().value(QueryTag::proxies));
        for (const Group &g : groups)
            if (g.name == groupName_) {
                next = g;
                break;
            }
    }
    if (next == group_)
        return;
    beginResetModel();
    group_ = std::move(next);
    // Has to follow the assignment, since selectedName reads group_, and lie inside the reset, so
    // that no view sees the new rows with the old selection.
    selected_ = selectedName();
    endResetModel();
    emit groupChanged();
}

void ProxyGroupGridModel::onDelays(const DelayMap &before, const DelayMap &after) {
    const QSet<QString> names = changedDelayNames(before, after);
    if (names.isEmpty())
        return;
    ProviderContainer *p = proxiesProviders();
    // If the group holds A and a member group Auto that currently resolves to A, a new delay for A
    // redraws both rows. Rows that neither carry nor resolve to a changed name are left alone.
    for (int row = 0; row < group_.all.size(); ++row) {
        const QString &name = group_.all[row].name;
        // A member that is a group (auto select, fallback) shows the delay
        // of the node it resolves to.
        if (names.contains(name) ||
            (p && names.contains(p->realSelectedProxyStateProvider(name).state().proxyName)))
            emit dataChanged(index(row), index(row),
                             {DelayRole, DelayBandRole, DelayTextRole, DelayColorRole});
    }
}

void ProxyGroupGridModel::onSelection() {
    const std::optional<QString> next = selectedName();
    if (next == selected_)
        return;
    const std::optional<QString> before = selected_;
    selected_ = next;
    // Only the cards that lose or gain the selection are redrawn: going from A to B notifies the
    // rows of A and B. With no earlier or no new selection, that side matches no row.
    for (int row = 0; row < group_.all.size(); ++row) {
        const QString &name = group_.all[row].name;
        if ((before && *before == name) || (next && *next == name))
            emit dataChanged(index(row), index(row), {SelectedRole});
    }
}

void ProxyGroupGridModel::tapNode(int row) {
    if (row < 0 || row >= group_.all.size())
        return;
    // Nothing is marked selected here; the card changes once the selection provider reports it to
    // onSelection.
    switchNode(group_.name, group_.type, group_.all[row].name, QStringLiteral("[PROXIES_TAB]"));
}

Snack ProxyGroupGridModel::testNode(int row) {
    if (row < 0 || row >= group_.all.size())
        return {};
    const QString name = group_.all[row].name;
    ProviderContainer *p = proxiesProviders();
    // Read before the test is started below, so that the message and the log line reflect whether
    // the node had a delay before this tap.
    const bool tested = p && p->getDelayProvider(name, group_.testUrl).state().value.has_value();
    const AppMessages &m = appMessages();
    proxiesLog((tested ? QStringLiteral("[PROXY] 重新测试节点延迟: ")
                       : QStringLiteral("[PROXY] 测试单个节点延迟: ")) +
               name);
    testNodeDelay(name, group_.testUrl);
    return Snack::filled(QColor(QRgb(0xFF2196F3)),
                         tested ? m.retestingNodeDelay(name) : m.testingNodeDelay(name), 1000);
}

} // namespace kerravo
