// The proxies list with 5,000 nodes in 300 groups: building the rows and
// their extents, finding the pinned header for a scroll offset, and one
// node's delay update reaching its row.

#include "state/debouncer.h"
#include "state/global_state.h"
#include "state/preferences.h"
#include "state/providers/provider_container.h"
#include "support/manual_clock.h"
#include "ui/pages/proxies/proxies_list_layout.h"
#include "ui/pages/proxies/proxies_list_model.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace kerravo;

namespace {

constexpr int groupCount = 300;
constexpr int nodeCount = 5000;
const ListTextHeights heights{20, 16, 14, 12};

QList<Group> makeGroups() {
    QList<Group> groups;
    for (int g = 0; g < groupCount; ++g) {
        Group group;
        group.name = QStringLiteral("group-%1").arg(g);
        group.hidden = false;
        const int nodes = nodeCount / groupCount + (g < nodeCount % groupCount ? 1 : 0);
        for (int n = 0; n < nodes; ++n)
            group.all.append(Proxy{QStringLiteral("node-%1-%2").arg(g).arg(n), QStringLiteral("Vmess"), {}});
        groups.append(group);
    }
    return groups;
}

QSet<QString> allNames(const QList<Group> &groups) {
    QSet<QString> names;
    for (const Group &g : groups)
        names.insert(g.name);
    return names;
}

void BM_BuildRowsAndExtents(benchmark::State &state) {
    const QList<Group> groups = makeGroups();
    const QSet<QString> unfold = allNames(groups);
    for (auto _ : state) {
        auto layout = ProxiesListLayout::build(groups, unfold, 3, groupHeaderHeight(heights),
                                               proxyCardHeight(ProxyCardType::expand, heights));
        benchmark::DoNotOptimize(layout.totalExtent);
    }
}
BENCHMARK(BM_BuildRowsAndExtents);

void BM_PinnedHeaderForOffset(benchmark::State &state) {
    const QList<Group> groups = makeGroups();
    const auto layout = ProxiesListLayout::build(groups, allNames(groups), 3, groupHeaderHeight(heights),
                                                 proxyCardHeight(ProxyCardType::expand, heights));
    double x = 0;
    for (auto _ : state) {
        x += 97.3;
        if (x > layout.totalExtent)
            x = 0;
        benchmark::DoNotOptimize(computeStickyHeader(layout.headerOffsets, x, layout.headerHeight));
    }
}
BENCHMARK(BM_PinnedHeaderForOffset);

void BM_OneDelayReachesItsRow(benchmark::State &state) {
    QTemporaryDir dir;
    ManualClock clock;
    Debouncer debouncer{&clock};
    Preferences preferences{dir.filePath(QStringLiteral("prefs.json"))};
    GlobalState gs{preferences, &clock, &debouncer};
    gs.setConfig(Config{});
    gs.setAppState(AppState{});
    ProviderContainer providers(gs, &clock);
    const QList<Group> groups = makeGroups();
    Profile profile;
    profile.id = QStringLiteral("p");
    profile.unfoldSet = allNames(groups);
    providers.profilesProvider().setValue({profile});
    providers.currentProfileIdProvider().setValue(profile.id);
    providers.viewSizeProvider().setValue(QSizeF(750, 800));
    providers.groupsProvider().setValue(groups);
    ProxiesListModel model(nullptr, &providers);
    model.setTextHeights(heights);
    model.attach();

    // Every node already has a delay, as after a full test.
    const QString url = providers.getRealTestUrlProvider(std::nullopt).state();
    DelayMap delays;
    for (const Group &g : groups)
        for (const Proxy &proxy : g.all)
            delays[url][proxy.name] = 100;
    providers.delayDataSourceProvider().setValue(delays);

    int rowsChanged = 0;
    QObject::connect(
        &model, &QAbstractItemModel::dataChanged,
        [&](const QModelIndex &a, const QModelIndex &b) { rowsChanged += b.row() - a.row() + 1; });
    const QString node = groups[150].all[7].name;
    qint64 value = 0;
    for (auto _ : state) {
        delays[url][node] = ++value;
        providers.delayDataSourceProvider().setValue(delays);
    }
    state.counters["rows_per_update"] = double(rowsChanged) / double(state.iterations());
}
BENCHMARK(BM_OneDelayReachesItsRow);

} // namespace
