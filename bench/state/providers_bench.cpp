// Provider propagation: a new group list (5,000 proxies in 300 groups) told
// to 50 dependants, one selection change reaching only the dependant that
// selects it, next to copying the same configuration once.

#include "state/debouncer.h"
#include "state/global_state.h"
#include "state/preferences.h"
#include "state/providers/provider_container.h"
#include "support/manual_clock.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace kerravo;

namespace {

// Measures how a change of the group list or of one profile's selection travels through the
// providers to listeners, and what copying the whole configuration costs by comparison. World
// wires up the state and a ProviderContainer, and the two propagation benchmarks subscribe to
// selected proxy names in it, then set a provider's value in the timed loop. Their callbacks add
// to one shared count, which is reported per change.
constexpr int groupCount = 300;
constexpr int proxyCount = 5000;
constexpr int dependants = 50;

QList<Group> makeGroups(int round) {
    QList<Group> groups;
    // 5000 / 300 + 1 gives 17 members a group, so group 2 holds Node 34 to Node 50 and no node is
    // in two groups.
    const int perGroup = proxyCount / groupCount + 1;
    for (int g = 0; g < groupCount; ++g) {
        Group group;
        group.name = QStringLiteral("Group %1").arg(g);
        group.type = g % 3 == 0 ? GroupType::URLTest : GroupType::Selector;
        group.hidden = false;
        for (int m = 0; m < perGroup && g * perGroup + m < proxyCount + groupCount; ++m)
            group.all.append(
                Proxy{QStringLiteral("Node %1").arg(g * perGroup + m), QStringLiteral("Vmess"), {}});
        // Each round the automatic groups pick another node.
        group.now = group.all.isEmpty() ? QString() : group.all[round % group.all.size()].name;
        groups.append(group);
    }
    return groups;
}

Config makeConfig() {
    Config config;
    for (int i = 0; i < 200; ++i) {
        Profile p = Profile::normal(QStringLiteral("https://panel.example/sub?token=%1").arg(i));
        p.id = QString::number(1767225600000LL + i);
        // Node g * 17 is the first member makeGroups gives group g, so these selections depend on
        // its 17 members a group.
        for (int g = 0; g < groupCount; ++g)
            p.selectedMap.insert(QStringLiteral("Group %1").arg(g), QStringLiteral("Node %1").arg(g * 17));
        config.profiles.append(p);
    }
    config.currentProfileId = config.profiles[0].id;
    for (int r = 0; r < 2000; ++r)
        config.patchClashConfig.rule.append(QStringLiteral("DOMAIN-SUFFIX,site%1.example,Proxy").arg(r));
    return config;
}

struct World {
    // Members are destroyed in reverse order: the subscriptions go before the container, and the
    // container before the state, debouncer and clock it was built on.
    QTemporaryDir dir;
    ManualClock clock;
    Debouncer debouncer{&clock};
    Preferences preferences{dir.filePath(QStringLiteral("prefs.json"))};
    GlobalState gs{preferences, &clock, &debouncer};
    std::unique_ptr<ProviderContainer> p;
    std::vector<Subscription> listeners;
    int told = 0;

    World() {
        gs.setConfig(makeConfig());
        gs.setAppState(AppState{});
        p = std::make_unique<ProviderContainer>(gs, &clock);
    }
};

void BM_GroupsChangeToFiftyDependants(benchmark::State &state) {
    World w;
    const QList<Group> rounds[] = {makeGroups(0), makeGroups(1)};
    for (int d = 0; d < dependants; ++d) {
        // The step is 300 / 50 = 6, giving groups 0, 6 and so on to 294. As multiples of 3 they
        // are URLTest groups, and their current node differs between the two rounds.
        const QString name = QStringLiteral("Group %1").arg(d * (groupCount / dependants));
        w.listeners.push_back(
            w.p->getSelectedProxyNameProvider(name).listen([&w](const auto &, const auto &) { ++w.told; }));
    }
    int i = 0;
    for (auto _ : state) {
        // A fresh list each change, as a new answer of the core is.
        QList<Group> next = rounds[i++ % 2];
        // Until this call next shares its storage with the entry in rounds; the copy it forces is
        // part of the timed work.
        next.detach();
        w.p->groupsProvider().setValue(std::move(next));
    }
    // A change that reaches each of the 50 listeners once adds 50 to told, so the counter then
    // reads 50.
    state.counters["notified/change"] = benchmark::Counter(double(w.told) / double(state.iterations()));
}
BENCHMARK(BM_GroupsChangeToFiftyDependants)->Unit(benchmark::kMicrosecond);

void BM_OneSelectionChangeReachesOnlyItsDependant(benchmark::State &state) {
    World w;
    w.p->groupsProvider().setValue(makeGroups(0));
    for (int d = 0; d < dependants; ++d) {
        // The added 1 gives groups 1, 7 and so on to 295, which are Selector groups; only the
        // first listener watches Group 1, the group changed below.
        const QString name = QStringLiteral("Group %1").arg(d * (groupCount / dependants) + 1);
        w.listeners.push_back(
            w.p->getSelectedProxyNameProvider(name).listen([&w](const auto &, const auto &) { ++w.told; }));
    }
    int i = 0;
    for (auto _ : state) {
        QList<Profile> profiles = w.p->profilesProvider().state();
        // The entry starts as Node 17 and then alternates between Node 0 and Node 1, so each
        // iteration sets a different value from the last.
        profiles[0].selectedMap[QStringLiteral("Group 1")] = QStringLiteral("Node %1").arg(i++ % 2);
        w.p->profilesProvider().setValue(std::move(profiles));
    }
    state.counters["notified/change"] = benchmark::Counter(double(w.told) / double(state.iterations()));
}
BENCHMARK(BM_OneSelectionChangeReachesOnlyItsDependant)->Unit(benchmark::kMicrosecond);

void BM_CopyTheConfigOnce(benchmark::State &state) {
    const Config config = makeConfig();
    int i = 0;
    for (auto _ : state) {
        // What a write does: a copy with one profile changed.
        Config next = config;
        // Writing to next leaves config as built, so each iteration starts from the same
        // configuration.
        next.profiles[0].selectedMap[QStringLiteral("Group 1")] = QString::number(i++);
        benchmark::DoNotOptimize(next);
    }
}
BENCHMARK(BM_CopyTheConfigOnce)->Unit(benchmark::kMicrosecond);

} // namespace
