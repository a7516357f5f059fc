#include "state/providers/provider_container.h"
#include "support/state_world.h"
#include "ui/pages/proxies/proxies_list_layout.h"
#include "ui/pages/proxies/proxies_list_model.h"
#include "ui/widgets/delay_band.h"

#include <QColor>

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kerravo;

namespace {

// titleMedium 20 + 20 + 4 + bodyMedium 16: headers are 60 high.
const ListTextHeights heights{20, 16, 14, 12};

Group group(const QString &name, int nodes) {
    Group g;
    g.name = name;
    g.hidden = false;
    for (int i = 0; i < nodes; ++i)
        g.all.append(
            Proxy{name + QStringLiteral("-n%1").arg(i), QStringLiteral("Shadowsocks"), std::nullopt});
    return g;
}

QList<double> offsetsOf(const QList<Group> &groups, const QSet<QString> &unfold, int columns,
                        double card = 100) {
    return ProxiesListLayout::build(groups, unfold, columns, groupHeaderHeight(heights), card).headerOffsets;
}

} // namespace

TEST(ProxiesListLayout, ItemsAndHeaderOffsetsAreRunningSumsOfTheExtents) {
    const QList<Group> groups{group("A", 5), group("B", 3), group("C", 0)};
    // All folded: header, gap, header, gap...
    EXPECT_EQ(offsetsOf(groups, {}, 2), (QList<double>{0, 68, 136}));

    // A unfolded, 5 nodes in 2 columns: three rows, the last with one card.
    const auto layout = ProxiesListLayout::build(groups, {"A"}, 2, 60, 100);
    using K = ProxiesListItemKind;
    QList<ProxiesListItem> expectedA{{K::header, 0, 0, 0, 60}, {K::gap, 0, 0, 0, 8},   {K::row, 0, 0, 2, 100},
                                     {K::gap, 0, 0, 0, 8},     {K::row, 0, 2, 2, 100}, {K::gap, 0, 0, 0, 8},
                                     {K::row, 0, 4, 1, 100},   {K::gap, 0, 0, 0, 8}};
    EXPECT_EQ(layout.items.mid(0, 8), expectedA);
    EXPECT_EQ(layout.headerOffsets, (QList<double>{0, 68 + 3 * 100 + 3 * 8, 68 + 324 + 68}));
    EXPECT_EQ(layout.totalExtent, 392 + 68 + 68);
    EXPECT_EQ(layout.rowItemOf(0, 4, groups, {"A"}), 6);
    EXPECT_EQ(layout.rowItemOf(1, 0, groups, {"A"}), -1); // folded
    EXPECT_EQ(layout.rowItemOf(0, 5, groups, {"A"}), -1); // no such node
}

TEST(ProxiesListLayout, StickyHeaderIsFoundByOffsetAndPushedByTheNextHeader) {
    // A unfolded with 4 nodes in 2 columns: headers at 0, 284 and 352.
    const QList<double> offsets = offsetsOf({group("A", 4), group("B", 2), group("C", 1)}, {"A"}, 2);
    ASSERT_EQ(offsets, (QList<double>{0, 284, 352}));
    struct Case {
        double x;
        StickyHeaderState expected;
    } cases[] = {
        {0, {0, 0}},                       // exactly at a header: that header, not pushed
        {100, {0, 0}},                     // well before the push zone
        {216, {0, 0}},                     // the zone starts after e - H - 8
        {221, {5, 0}},                     // 5 into the push zone
        {283.5, {67.5, 0}}, {284, {0, 1}}, // at the next header it is pinned
        {300, {16, 1}},                    // B is folded: its whole item is the push zone
        {352, {0, 2}},                     // the last header is never pushed
        {5000, {0, 2}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(computeStickyHeader(offsets, c.x, 60), c.expected) << "x = " << c.x;
    // Over-scroll above the first header pins nothing.
    EXPECT_EQ(computeStickyHeader(offsets, -10, 60).index, -1);
    EXPECT_EQ(computeStickyHeader({}, 10, 60), (StickyHeaderState{0, -1}));
    EXPECT_EQ(computeStickyHeader({0}, 30, 60), (StickyHeaderState{0, 0})); // a single group
}

TEST(ProxiesListLayout, FindStickyHeaderIndexByBinarySearch) {
    QList<double> offsets;
    for (int i = 0; i < 300; ++i)
        offsets.append(i * 100.0);
    EXPECT_EQ(findStickyHeaderIndex(offsets, 0), 0);
    EXPECT_EQ(findStickyHeaderIndex(offsets, 99.9), 0);
    EXPECT_EQ(findStickyHeaderIndex(offsets, 100), 1);
    EXPECT_EQ(findStickyHeaderIndex(offsets, 15050), 150);
    EXPECT_EQ(findStickyHeaderIndex(offsets, 29900), 299);
    EXPECT_EQ(findStickyHeaderIndex(offsets, -1), -1);
    EXPECT_EQ(findStickyHeaderIndex({}, 0), -1);
}

TEST(ProxiesListLayout, CardHeightsColumnsAndFilter) {
    const ListTextHeights large{24, 30, 20, 18};
    struct Case {
        ProxyCardType type;
        double small, big;
    } cards[] = {
        {ProxyCardType::expand, 120, 132}, {ProxyCardType::shrink, 100, 108}, {ProxyCardType::min, 80, 80}};
    for (const Case &c : cards) {
        EXPECT_EQ(proxyCardHeight(c.type, heights), c.small);
        EXPECT_EQ(proxyCardHeight(c.type, large), c.big);
    }
    EXPECT_EQ(groupHeaderHeight(heights), 60);

    for (double w : {0.0, 500.0}) {
        EXPECT_EQ(proxiesColumns(w, ProxiesLayout::loose), 1);
        EXPECT_EQ(proxiesColumns(w, ProxiesLayout::standard), 2);
        EXPECT_EQ(proxiesColumns(w, ProxiesLayout::tight), 3);
    }
    EXPECT_EQ(proxiesColumns(900, ProxiesLayout::loose), 3);
    EXPECT_EQ(proxiesColumns(900, ProxiesLayout::tight), 5);
    EXPECT_EQ(proxiesColumns(-50, ProxiesLayout::standard), 2);

    QList<Group> groups{group("Alpha", 3), group("Beta", 2), group("Empty", 0)};
    EXPECT_EQ(filterGroups(groups, ""), groups); // empty groups stay without a query
    const auto found = filterGroups(groups, "ALPHA-N1");
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].name, "Alpha");
    ASSERT_EQ(found[0].all.size(), 1);
    EXPECT_EQ(found[0].all[0].name, "Alpha-n1");
    EXPECT_TRUE(filterGroups(groups, "nothing").isEmpty());
}

TEST(ProxiesListLayout, FoldKeepsTheHeaderInViewAndLocateFindsTheSelectedRow) {
    struct Case {
        double h, p, v, max, expected;
        const char *what;
    } cases[] = {
        {100, 50, 300, 1000, 50, "fully visible: stays"},
        {100, 130, 300, 1000, 100, "half hidden at the top: its top to the top edge"},
        {500, 0, 300, 1000, 284, "below the view: its bottom 24 above the bottom edge"},
        {250, 0, 300, 1000, 34, "cut at the bottom: its bottom into view"},
        {100, 200, 300, 1000, 100, "above the view: to its top"},
        {500, 0, 300, 200, 200, "limited to the scroll range"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(keepHeaderInView(c.h, 60, c.p, c.v, c.max), c.expected) << c.what;
    EXPECT_EQ(locateSelectedOffset(284, 5, 2, 100), 284 + 2 * 108);
    EXPECT_EQ(locateSelectedOffset(284, 1, 2, 100), 284);
}

TEST(ProxiesListLayout, ChangedDelayNamesComparesEveryUrl) {
    DelayMap before{{"u1", {{"a", 10}, {"b", std::nullopt}}}, {"u2", {{"c", 5}}}};
    DelayMap after = before;
    EXPECT_TRUE(changedDelayNames(before, after).isEmpty());
    after["u1"]["b"] = 30;
    after["u3"]["d"] = 1;
    after.remove("u2");
    EXPECT_EQ(changedDelayNames(before, after), (QSet<QString>{"b", "c", "d"}));
}

namespace {
struct ProvidersFixture : test::StateWorld {
    ProvidersFixture() { makeProviders(); }
};
} // namespace

TEST(ProxiesListModel, FollowsTheProvidersFoldsThroughTheProfileAndUpdatesOnlyTheRowOfADelay) {
    ProvidersFixture f;
    ProviderContainer &p = *f.providers;
    p.viewSizeProvider().setValue(QSizeF(500, 600)); // two columns in the standard layout
    p.groupsProvider().setValue({group("A", 5), group("B", 3)});
    ProxiesListModel model(nullptr, &p);
    model.setTextHeights(heights);
    model.attach();
    ASSERT_EQ(model.columns(), 2);
    EXPECT_EQ(model.rowCount(), 4); // both folded
    EXPECT_EQ(model.layout().headerOffsets, (QList<double>{0, 68}));

    // Without a current profile folding changes nothing.
    EXPECT_EQ(model.toggleGroup("A", 0, 600, 0), 0);
    EXPECT_EQ(model.rowCount(), 4);

    Profile profile;
    profile.id = "p1";
    Profile other;
    other.id = "p2";
    p.profilesProvider().setValue({profile, other});
    p.currentProfileIdProvider().setValue(QString("p1"));
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    model.toggleGroup("A", 0, 600, 0);
    EXPECT_EQ(p.profilesProvider().state()[0].unfoldSet, QSet<QString>{"A"});
    EXPECT_TRUE(p.profilesProvider().state()[1].unfoldSet.isEmpty());
    // The rows of A came in place: three rows with their gaps, no reset.
    EXPECT_EQ(inserted.size(), 1);
    EXPECT_EQ(reset.size(), 0);
    ASSERT_EQ(model.rowCount(), 10);
    const QModelIndex lastRow = model.index(6);
    EXPECT_EQ(model.data(lastRow, ProxiesListModel::KindRole).toString(), "row");
    EXPECT_EQ(model.data(lastRow, ProxiesListModel::EmptyCellsRole).toInt(), 1);
    EXPECT_EQ(model.data(lastRow, ProxiesListModel::NodesRole).toList().size(), 1);
    EXPECT_TRUE(model.data(model.index(0), ProxiesListModel::UnfoldedRole).toBool());

    // One node's delay reaches only the row that shows it.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    DelayMap delays = p.delayDataSourceProvider().state();
    delays[p.getRealTestUrlProvider(std::nullopt).state()]["A-n3"] = 123;
    p.delayDataSourceProvider().setValue(delays);
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 4);
    EXPECT_EQ(changed[0][1].value<QModelIndex>().row(), 4);
    const QVariantList nodes = model.data(model.index(4), ProxiesListModel::NodesRole).toList();
    EXPECT_EQ(nodes[1].toMap()["name"].toString(), "A-n3");
    EXPECT_EQ(nodes[1].toMap()["delay"].toLongLong(), 123);
    EXPECT_FALSE(nodes[0].toMap()["delay"].isValid());
    // The card's band, text and colour come from the one delay rule.
    EXPECT_EQ(nodes[1].toMap()["delayBand"].toString(), "good");
    EXPECT_EQ(nodes[1].toMap()["delayText"].toString(), "123 ms");
    EXPECT_EQ(nodes[1].toMap()["delayColor"].value<QColor>(), QColor::fromRgba(delayGreen));
    EXPECT_EQ(nodes[0].toMap()["delayBand"].toString(), "untested");
    EXPECT_EQ(nodes[0].toMap()["delayText"].toString(), "");

    // The headers follow the icon style setting.
    EXPECT_EQ(model.iconStyle(), "standard");
    QSignalSpy iconStyle(&model, &ProxiesListModel::iconStyleChanged);
    ProxiesStyle style = p.proxiesStyleSettingProvider().state();
    style.iconStyle = ProxiesIconStyle::none;
    p.proxiesStyleSettingProvider().setValue(style);
    EXPECT_EQ(model.iconStyle(), "none");
    EXPECT_EQ(iconStyle.size(), 1);

    // Sticky value and pinned copy.
    model.updateStickyHeader(model.layout().headerOffsets[1] - 3);
    EXPECT_EQ(model.stickyIndex(), 0);
    EXPECT_EQ(model.stickyOffset(), 65);
    EXPECT_EQ(model.pinnedGroup(5)["groupName"].toString(), "A"); // beyond the last: the first
    EXPECT_TRUE(model.pinnedGroup(-1).isEmpty());

    // The query filters the nodes; header offsets are those of the listed
    // groups (C is second in the list, third among all groups).
    Group c = group("C", 0);
    c.all.append(Proxy{"B-extra", "Trojan", std::nullopt});
    p.groupsProvider().setValue({group("A", 5), group("B", 3), c});
    p.queryMapProvider().setValue({{QueryTag::proxies, "b-"}});
    EXPECT_EQ(model.groupCount(), 2);
    EXPECT_EQ(model.headerOffsetOf("C", 100), 68);
    p.queryMapProvider().setValue({});
    // Folding A again removes its rows.
    model.toggleGroup("A", 0, 600, 0);
    EXPECT_EQ(model.rowCount(), 6);
}
