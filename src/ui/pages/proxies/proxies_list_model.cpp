/*
 * Feeds the proxies list view from the provider container. rebuild() gathers groups, query, fold
 * set, style and width into one state, and setListState() turns that into a layout and tells the
 * view the smallest change it can: rows inserted or removed for one fold, otherwise a reset. Delay
 * and selection changes take a shorter path that redraws only the rows concerned, found through
 * nodeRows_ and the per-group name caches, so those must be renewed together with state_ and
 * layout_. Folding and node choices are written to the current profile, not to the model's own
 * state.
 */
#include "proxies_list_model.h"
#include "runtime/log.h"

#include "state/app_controller.h"
#include "state/providers/provider_container.h"
#include "ui/pages/proxies/proxies_actions.h"
#include "ui/pages/proxies/proxies_style_model.h"
#include "ui/widgets/delay_band.h"

#include <QColor>

#include <algorithm>

namespace kerravo {

// Collects the names whose entry was added, removed or altered under any URL; the URL itself is
// not reported. Going from {a:1, b:2} to {b:3, c:4} under one URL gives a, b and c.
QSet<QString> changedDelayNames(const DelayMap &before, const DelayMap &after) {
    QSet<QString> names;
    // Both tables are sorted by URL and by name: one merge walk each.
    auto diffInner = [&names](const QMap<QString, DelayEntry> &a, const QMap<QString, DelayEntry> &b) {
        if (a == b) // shared (unchanged) inner tables compare at once
            return;
        auto i = a.cbegin(), j = b.cbegin();
        while (i != a.cend() || j != b.cend()) {
            if (j == b.cend() || (i != a.cend() && i.key() < j.key())) {
                names.insert(i.key());
                ++i;
            } else if (i == a.cend() || j.key() < i.key()) {
                names.insert(j.key());
                ++j;
            } else {
                if (i.value() != j.value())
                    names.insert(i.key());
                ++i;
                ++j;
            }
        }
    };
    // Stands for a URL that one side lacks, so that all names under it count as changed.
    static const QMap<QString, DelayEntry> none;
    for (auto i = before.cbegin(); i != before.cend(); ++i)
        diffInner(i.value(), after.value(i.key(), none));
    // URLs present on both sides were compared in the first pass; only the new ones are left.
    for (auto j = after.cbegin(); j != after.cend(); ++j)
        if (!before.contains(j.key()))
            diffInner(none, j.value());
    return names;
}

ProxiesListModel::ProxiesListModel(QObject *parent, ProviderContainer *providers, AppController *controller)
    : QAbstractListModel(parent), providers_(providers), controller_(controller) {}

ProxiesListModel::~ProxiesListModel() {
    // Ended first, so that a group delay test still being awaited finds its token dead and does
    // not touch testing_. The subscriptions go next because their callbacks hold this model's
    // address.
    lifetime_.end();
    detach();
}

ProviderContainer *ProxiesListModel::providers() const {
    // A container given to the constructor wins. The page's own is asked for on each call and
    // never stored, so each caller has to be ready for null.
    return providers_ ? providers_ : proxiesProviders();
}

int ProxiesListModel::rowCount(const QModelIndex &parent) const {
    // The list is flat: an item used as a parent has no children.
    return parent.isValid() ? 0 : int(layout_.items.size());
}

QHash<int, QByteArray> ProxiesListModel::roleNames() const {
    return {{KindRole, "kind"},           {ExtentRole, "extent"},        {GroupIndexRole, "groupIndex"},
            {GroupNameRole, "groupName"}, {GroupTypeRole, "groupType"},  {GroupIconRole, "groupIcon"},
            {TestUrlRole, "testUrl"},     {UnfoldedRole, "unfolded"},    {SelectedNameRole, "selectedName"},
            {NodesRole, "nodes"},         {EmptyCellsRole, "emptyCells"}};
}

// Reads the live value. selectedNames_ and pinnedNames_ hold what the view was last told, and
// onSelection() compares the two.
std::optional<QString> ProxiesListModel::selectedNameOf(const QString &groupName) const {
    if (ProviderContainer *p = providers())
        return p->getSelectedProxyNameProvider(groupName).state();
    return std::nullopt;
}

std::optional<QString> ProxiesListModel::pinnedNameOf(const QString &groupName) const {
    if (ProviderContainer *p = providers())
        return p->getProxyNameProvider(groupName).state();
    return std::nullopt;
}

// A member that is itself a group also shows the node it resolves to: type T using node n1 reads
// "T(n1)", or "T(*)" while nothing is resolved. Both the type and the name must match a group,
// otherwise the plain type is returned.
QString ProxiesListModel::descriptionOf(const Proxy &proxy) const {
    ProviderContainer *p = providers();
    bool groupType = false;
    for (const char *name : EnumNames<GroupType>::names)
        groupType = groupType || proxy.type == QLatin1String(name);
    if (!p || !groupType)
        return proxy.type;
    // Taken from the container and not from state_.groups, which a query may have narrowed.
    const QList<Group> &groups = p->groupsProvider().state();
    const bool isGroup =
        std::any_of(groups.begin(), groups.end(), [&](const Group &g) { return g.name == proxy.name; });
    if (!isGroup)
        return proxy.type;
    const QString used = p->realSelectedProxyStateProvider(proxy.name).state().proxyName;
    return proxy.type + QLatin1Char('(') + (used.isEmpty() ? QStringLiteral("*") : used) + QLatin1Char(')');
}

// Builds the cards of one row item. item.group must be a valid index into state_.groups; data()
// checks that before calling.
QVariantList ProxiesListModel::nodesOf(const ProxiesListItem &item) const {
    QVariantList nodes;
    const Group &group = state_.groups[item.group];
    const std::optional<QString> selected =
        item.group < selectedNames_.size() ? selectedNames_[item.group] : std::nullopt;
    ProviderContainer *p = providers();
    // An automatic group marks the node the user pinned.
    const bool automatic = group.type == GroupType::URLTest || group.type == GroupType::Fallback;
    const std::optional<QString> pinned =
        automatic && item.group < pinnedNames_.size() ? pinnedNames_[item.group] : std::nullopt;
    for (int n = item.firstNode; n < item.firstNode + item.nodeCount && n < group.all.size(); ++n) {
        const Proxy &proxy = group.all[n];
        // The key joins group and node name because the same node can be a member of several
        // groups.
        QVariantMap node{{QStringLiteral("name"), proxy.name},
                         {QStringLiteral("type"), proxy.type},
                         {QStringLiteral("description"), descriptionOf(proxy)},
                         {QStringLiteral("pinned"), pinned && *pinned == proxy.name},
                         {QStringLiteral("key"), group.name + QLatin1Char('.') + proxy.name},
                         {QStringLiteral("selected"), selected && *selected == proxy.name}};
        // Without a container the entry stays at its default and the card is drawn from that.
        DelayEntry delay;
        if (p)
            delay = p->getDelayProvider(proxy.name, group.testUrl).state();
        // Absent delay: not tested yet.
        node.insert(QStringLiteral("delay"), delay.value ? QVariant(qlonglong(*delay.value)) : QVariant());
        const DelayBand band = delayBand(delay.value);
        node.insert(QStringLiteral("delayBand"), delayBandName(band));
        node.insert(QStringLiteral("delayText"), delayText(delay, true));
        node.insert(QStringLiteral("delayColor"), QColor::fromRgba(bandColor(band)));
        nodes.append(node);
    }
    return nodes;
}

QVariant ProxiesListModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= layout_.items.size())
        return {};
    // Gaps carry the index of their group as well, so the group roles answer for every kind of
    // item.
    const ProxiesListItem &item = layout_.items[index.row()];
    if (item.group < 0 || item.group >= state_.groups.size())
        return {};
    const Group &group = state_.groups[item.group];
    switch (role) {
    case KindRole:
        switch (item.kind) {
        case ProxiesListItemKind::header:
            return QStringLiteral("header");
        case ProxiesListItemKind::gap:
            return QStringLiteral("gap");
        case ProxiesListItemKind::row:
            return QStringLiteral("row");
        }
        return {};
    case ExtentRole:
        return item.extent;
    case GroupIndexRole:
        return item.group;
    case GroupNameRole:
        return group.name;
    case GroupTypeRole:
        return QString::fromLatin1(EnumNames<GroupType>::names[std::size_t(group.type)]);
    case GroupIconRole: {
        if (ProviderContainer *p = providers()) {
            // The matcher gets the present icon map on every read, so a changed setting needs only
            // a redraw. A match takes precedence over the group's own icon.
            iconMatcher_.setMap(p->proxiesStyleSettingProvider().state().iconMap);
            if (auto icon = iconMatcher_.iconFor(group.name))
                return *icon;
        }
        return group.icon;
    }
    case TestUrlRole:
        return group.testUrl.value_or(QString());
    case UnfoldedRole:
        return state_.currentUnfoldSet.contains(group.name);
    case SelectedNameRole: {
        const auto &s = item.group < selectedNames_.size() ? selectedNames_[item.group] : std::nullopt;
        return s.value_or(QString());
    }
    case NodesRole:
        return item.kind == ProxiesListItemKind::row ? nodesOf(item) : QVariantList();
    case EmptyCellsRole:
        // The cells that pad a short last row: 7 nodes in 3 columns leave 1 node there and 2 empty
        // cells.
        return item.kind == ProxiesListItemKind::row ? layout_.columns - item.nodeCount : 0;
    }
    return {};
}

void ProxiesListModel::setTextHeights(double titleMedium, double bodyMedium, double bodySmall,
                                      double labelSmall) {
    setTextHeights(ListTextHeights{titleMedium, bodyMedium, bodySmall, labelSmall});
}

void ProxiesListModel::setTextHeights(const ListTextHeights &heights) {
    if (heights == heights_)
        return;
    // Kept even when rebuild() finds no container, so the next rebuild that does find one uses
    // these heights.
    heights_ = heights;
    rebuild();
}

// Subscribes once; a repeated call returns at the check for existing subscriptions. The rebuild()
// at the end fills the list from the present values without waiting for a change.
void ProxiesListModel::attach() {
    ProviderContainer *p = providers();
    if (!p || !subscriptions_.empty())
        return;
    auto again = [this](const auto &, const auto &) { rebuild(); };
    subscriptions_.push_back(p->currentGroupsStateProvider().listen(again));
    subscriptions_.push_back(p->queryMapProvider().listen(again));
    subscriptions_.push_back(p->currentProfileProvider().listen(again));
    subscriptions_.push_back(p->proxiesStyleSettingProvider().listen([this](const auto &, const auto &) {
        // Has to come before the loop: the header indexes must be those of the new layout.
        rebuild();
        // The icon map is not part of the list's state: redraw the headers.
        for (int header : std::as_const(layout_.headerItems))
            emit dataChanged(index(header), index(header), {GroupIconRole});
    }));
    subscriptions_.push_back(p->contentWidthProvider().listen(again));
    subscriptions_.push_back(p->delayDataSourceProvider().listen(
        [this](const std::optional<DelayMap> &before, const DelayMap &after) {
            // When there is no earlier table an empty one takes its place, and every name in the
            // new table counts as changed.
            onDelays(before.value_or(DelayMap{}), after);
        }));
    // rebuild() puts no selection into the state it compares, so a new choice alone would pass
    // there as unchanged. It needs its own listener.
    subscriptions_.push_back(
        p->selectedMapProvider().listen([this](const auto &, const auto &) { onSelection(); }));
    rebuild();
}

void ProxiesListModel::detach() {
    subscriptions_.clear();
}

void ProxiesListModel::rebuild() {
    ProviderContainer *p = providers();
    if (!p)
        return;
    ProxiesListState next;
    const ProxiesStyle style = p->proxiesStyleSettingProvider().state();
    // Without a stored query the map gives an empty string, which keeps all groups.
    next.groups = filterGroups(p->currentGroupsStateProvider().state().value,
                               p->queryMapProvider().state().value(QueryTag::proxies));
    // With no current profile the set stays empty and every group is folded.
    if (const auto &profile = p->currentProfileProvider().state())
        next.currentUnfoldSet = profile->unfoldSet;
    next.proxyCardType = style.cardType;
    next.columns = proxiesColumns(p->contentWidthProvider().state(), style.layout);
    const QString iconStyle =
        QString::fromLatin1(EnumNames<ProxiesIconStyle>::names[std::size_t(style.iconStyle)]);
    // The icon style affects no height and is not part of the list state, so it has its own
    // signal.
    if (iconStyle != iconStyle_) {
        iconStyle_ = iconStyle;
        emit iconStyleChanged();
    }
    setListState(std::move(next));
}

// Takes over a new state and picks the notification for it. Each path except the early return ends
// in listChanged.
void ProxiesListModel::setListState(ProxiesListState next) {
    const double headerH = groupHeaderHeight(heights_);
    const double cardH = proxyCardHeight(next.proxyCardType, heights_);
    // The heights are compared too, since new text heights alter the layout while the state stays
    // equal. An empty layout never counts as unchanged, which lets the first call through.
    if (next == state_ && headerH == layout_.headerHeight && cardH == layout_.cardHeight &&
        !layout_.items.isEmpty())
        return;
    ProxiesListLayout nextLayout =
        ProxiesListLayout::build(next.groups, next.currentUnfoldSet, int(next.columns), headerH, cardH);

    // A single fold or unfold inserts or removes that group's rows, so the
    // list keeps its place; anything else starts the list over.
    int toggled = -1;
    // True while nothing but the fold set can differ; the loop below then looks for the one group
    // that was toggled.
    bool onlyFold = next.groups == state_.groups && next.columns == state_.columns &&
                    next.proxyCardType == state_.proxyCardType && headerH == layout_.headerHeight &&
                    cardH == layout_.cardHeight && !layout_.items.isEmpty();
    if (onlyFold) {
        for (int g = 0; g < next.groups.size(); ++g) {
            const QString &name = next.groups[g].name;
            if (next.currentUnfoldSet.contains(name) != state_.currentUnfoldSet.contains(name)) {
                // One insert or remove covers a single unbroken range, so a second toggled group
                // leads to a reset.
                if (toggled >= 0) {
                    onlyFold = false;
                    break;
                }
                toggled = g;
            }
        }
    }
    // Counts the items from a group's header up to the next header, or to the end of the list for
    // the last group.
    auto groupItems = [](const ProxiesListLayout &l, int g) {
        const int end = g + 1 < l.headerItems.size() ? l.headerItems[g + 1] : int(l.items.size());
        return end - l.headerItems[g];
    };
    if (onlyFold && toggled >= 0 && groupItems(layout_, toggled) != groupItems(nextLayout, toggled)) {
        // The header and its gap exist in both layouts, so the change starts two items on. For a
        // header at item 4 whose group unfolds to 8 items, first is 6, oldExtra 0 and newExtra 6:
        // rows 6 to 11 are inserted. Folding removes the same range.
        const int first = layout_.headerItems[toggled] + 2;
        const int oldExtra = groupItems(layout_, toggled) - 2;
        const int newExtra = groupItems(nextLayout, toggled) - 2;
        if (newExtra > oldExtra)
            beginInsertRows({}, first + oldExtra, first + newExtra - 1);
        else
            beginRemoveRows({}, first + newExtra, first + oldExtra - 1);
        // Qt wants the data swapped between the begin and end calls. rowCount() reads layout_, so
        // swapping sooner or later would give the view a count that contradicts the announced
        // rows.
        state_ = std::move(next);
        layout_ = std::move(nextLayout);
        // All rows below the toggled group have moved, so the item numbers in nodeRows_ are
        // renewed. The name caches stay valid because they go by group index and the groups are
        // the same.
        indexNodes();
        if (newExtra > oldExtra)
            endInsertRows();
        else
            endRemoveRows();
        // The header row itself stays in place, but its unfolded flag has flipped and needs a
        // redraw.
        const QModelIndex header = index(layout_.headerItems[toggled]);
        emit dataChanged(header, header, {UnfoldedRole});
    } else if (onlyFold) {
        // The fold set changed only in names of no group, or of a group without nodes.
        state_ = std::move(next);
        layout_ = std::move(nextLayout);
        if (toggled >= 0) {
            const QModelIndex header = index(layout_.headerItems[toggled]);
            emit dataChanged(header, header, {UnfoldedRole});
        }
    } else {
        beginResetModel();
        state_ = std::move(next);
        layout_ = std::move(nextLayout);
        indexNodes();
        // The caches run parallel to state_.groups. They are refilled before endResetModel(),
        // since the view may read the selected names as soon as the reset ends.
        selectedNames_.clear();
        pinnedNames_.clear();
        for (const Group &group : state_.groups) {
            selectedNames_.append(selectedNameOf(group.name));
            pinnedNames_.append(pinnedNameOf(group.name));
        }
        endResetModel();
    }
    emit listChanged();
}

// Maps a node name to the items showing it, several when the node is in more than one unfolded
// group; nodes of folded groups are absent. Call it only after state_ and layout_ were replaced
// together, because the node ranges of the layout index into the groups unchecked.
void ProxiesListModel::indexNodes() {
    nodeRows_.clear();
    for (int i = 0; i < layout_.items.size(); ++i) {
        const ProxiesListItem &item = layout_.items[i];
        if (item.kind != ProxiesListItemKind::row)
            continue;
        const Group &group = state_.groups[item.group];
        for (int n = item.firstNode; n < item.firstNode + item.nodeCount; ++n)
            nodeRows_[group.all[n].name].append(i);
    }
}

// Redraws the rows with a changed delay. Names without a visible row add nothing.
void ProxiesListModel::onDelays(const DelayMap &before, const DelayMap &after) {
    const QSet<QString> names = changedDelayNames(before, after);
    QList<int> rows;
    for (const QString &name : names)
        rows += nodeRows_.value(name);
    // Members that are groups show the delay of the node they resolve to.
    if (ProviderContainer *p = providers())
        for (auto it = nodeRows_.cbegin(); it != nodeRows_.cend(); ++it)
            if (!names.contains(it.key()) &&
                names.contains(p->realSelectedProxyStateProvider(it.key()).state().proxyName))
                rows += it.value();
    // Changed nodes often share a row. If a is in rows 4 and 9 and b in row 4, the list 4, 9, 4
    // shrinks to 4, 9 and each row is announced once.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (int row : rows) {
        const QModelIndex at = index(row);
        emit dataChanged(at, at, {NodesRole});
    }
}

// Compares the live names with the cached ones group by group and announces only the groups that
// differ.
void ProxiesListModel::onSelection() {
    for (int g = 0; g < state_.groups.size() && g < selectedNames_.size() && g < pinnedNames_.size(); ++g) {
        auto now = selectedNameOf(state_.groups[g].name);
        auto pinned = pinnedNameOf(state_.groups[g].name);
        if (now == selectedNames_[g] && pinned == pinnedNames_[g])
            continue;
        const bool selectionChanged = now != selectedNames_[g];
        // Stored before the signals go out, because data() answers from these caches when the view
        // reads again.
        selectedNames_[g] = std::move(now);
        pinnedNames_[g] = std::move(pinned);
        const int header = layout_.headerItems[g];
        const int end =
            g + 1 < layout_.headerItems.size() ? layout_.headerItems[g + 1] : int(layout_.items.size());
        // A change of the pinned node alone does not concern the header, only the cards.
        if (selectionChanged)
            emit dataChanged(index(header), index(header), {SelectedNameRole});
        // A folded group ends right after its gap, so there is nothing to redraw. With a header at
        // 4 and 8 items, end is 12 and the range is 6 to 11; the gaps inside it simply return an
        // empty node list.
        if (end - 1 > header + 1)
            emit dataChanged(index(header + 2), index(end - 1), {NodesRole});
    }
}

// Called with the scroll offset. While scrolling inside one group the index stays and the push is
// 0, so no signal is sent.
void ProxiesListModel::updateStickyHeader(double scrollOffset) {
    const StickyHeaderState next =
        computeStickyHeader(layout_.headerOffsets, scrollOffset, layout_.headerHeight);
    if (sticky_ == next)
        return;
    sticky_ = next;
    emit stickyChanged();
}

// Gives the pinned header the same values as a listed one, under the same role names. An index
// past the last group falls back to the first, and a negative one gives an empty map.
QVariantMap ProxiesListModel::pinnedGroup(int index) const {
    if (state_.groups.isEmpty())
        return {};
    if (index >= state_.groups.size())
        index = 0;
    if (index < 0)
        return {};
    const QModelIndex at = this->index(layout_.headerItems[index]);
    QVariantMap out;
    for (int role : {GroupIndexRole, GroupNameRole, GroupTypeRole, GroupIconRole, TestUrlRole, UnfoldedRole,
                     SelectedNameRole})
        out.insert(QString::fromLatin1(roleNames().value(role)), data(at, role));
    return out;
}

// Returns 0 when there is nothing to scroll. A name not in the list is treated as the first group.
double ProxiesListModel::headerOffsetOf(const QString &groupName, double maxOffset) const {
    if (maxOffset <= 0)
        return 0;
    // The position among the listed groups: the header offsets are theirs, so
    // with a query that hides groups a position among all groups would miss.
    int position = 0;
    for (int i = 0; i < state_.groups.size(); ++i)
        if (state_.groups[i].name == groupName) {
            position = i;
            break;
        }
    return position < layout_.headerOffsets.size() ? layout_.headerOffsets[position] : 0;
}

// Folds or unfolds the group and returns the offset the view should scroll to.
double ProxiesListModel::toggleGroup(const QString &groupName, double scrollOffset, double viewHeight,
                                     double maxOffset) {
    // Worked out before the fold set is written, since that write can rebuild layout_ and the
    // given offsets belong to the old one.
    const double h = headerOffsetOf(groupName, maxOffset);
    const double target = keepHeaderInView(h, layout_.headerHeight, scrollOffset, viewHeight, maxOffset);
    QSet<QString> next = state_.currentUnfoldSet;
    // remove() reports whether the name was there, so a folded group is the one that gets
    // inserted.
    if (!next.remove(groupName))
        next.insert(groupName);
    updateCurrentUnfoldSet(next);
    return target;
}

// Gives the scroll offset for the group's selected node. With no selection, or one that the query
// hides, index 0 is used and the result is the header's own offset.
double ProxiesListModel::locateOffset(const QString &groupName, double maxOffset) const {
    int selectedIndex = 0;
    for (const Group &group : state_.groups) {
        if (group.name != groupName)
            continue;
        // The index counts within the filtered nodes, as the rows of the layout do.
        if (const auto selected = selectedNameOf(groupName))
            for (int n = 0; n < group.all.size(); ++n)
                if (group.all[n].name == *selected) {
                    selectedIndex = n;
                    break;
                }
        break;
    }
    const double target = locateSelectedOffset(headerOffsetOf(groupName, maxOffset), selectedIndex,
                                               layout_.columns, layout_.cardHeight);
    return std::clamp(target, 0.0, std::max(maxOffset, 0.0));
}

void ProxiesListModel::testGroupDelays(const QString &groupName) {
    if (!controller_)
        controller_ = proxiesController();
    // A group whose test is still running ignores further requests until its name leaves testing_.
    if (!controller_ || testing_.contains(groupName))
        return;
    const Group *group = nullptr;
    for (const Group &g : state_.groups)
        if (g.name == groupName) {
            group = &g;
            break;
        }
    if (!group)
        return;
    // Comes from the filtered groups: with a query only the matching nodes are tested.
    QStringList names;
    for (const Proxy &proxy : group->all)
        names.append(proxy.name);
    // Must precede the coroutine, which starts at once. If it finished without suspending, a later
    // insert would leave the name in the set and block further tests.
    testing_.insert(groupName);
    // Everything is passed by value, as a rebuild during the wait can replace state_.groups and
    // leave the group pointer dangling.
    [](ProxiesListModel *self, LifetimeToken alive, AppController *controller, QStringList nodes,
       std::optional<QString> testUrl, QString name) -> QCoro::Task<> {
        // A failure is caught and logged so that the name is still removed afterwards.
        try {
            co_await controller->testProxyDelays(std::move(nodes), std::move(testUrl));
        } catch (const std::exception &e) {
            debugLine(QStringLiteral("[PROXIES] group delay test failed: %1").arg(e.what()),
                      LogLevel::warning);
        }
        if (alive)
            self->testing_.remove(name);
    }(this, lifetime_.token(), controller_, names, group->testUrl, groupName);
}

void ProxiesListModel::selectNode(const QString &groupName, const QString &nodeName) {
    for (const Group &group : std::as_const(state_.groups))
        if (group.name == groupName) {
            // The return that follows matters: switchNode stores the choice in a profile, and the
            // listeners may replace the groups this loop walks over.
            switchNode(groupName, group.type, nodeName, QStringLiteral("[PROXIES_CARD]"));
            return;
        }
}

void ProxiesListModel::testNode(const QString &nodeName, const QString &testUrl) {
    // TestUrlRole gives an empty string for a group without a test URL; here it turns back into
    // none.
    testNodeDelay(nodeName, testUrl.isEmpty() ? std::nullopt : std::optional(testUrl));
}

// Writes the fold set to the current profile and leaves state_ alone; rebuild() reads the set back
// from there. Without a current profile nothing happens.
void ProxiesListModel::updateCurrentUnfoldSet(const QSet<QString> &unfoldSet) {
    ProviderContainer *p = providers();
    if (!p)
        return;
    const auto &id = p->currentProfileIdProvider().state();
    if (!id)
        return;
    QList<Profile> profiles = p->profilesProvider().state();
    for (Profile &profile : profiles)
        if (profile.id == *id) {
            profile.unfoldSet = unfoldSet;
            profile.isUpdating = false;
            // The list is moved away here, so the loop has to end with the return.
            p->profilesProvider().setValue(std::move(profiles));
            return;
        }
}

} // namespace kerravo
