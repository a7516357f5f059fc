/*
 * Checks that providers and GlobalState keep in step: a value set on a provider lands in the
 * config or app state and reaches its listeners and the providers computed from it, such as
 * visible groups, tray state and delays. Tests that count notifications do their set-up writes
 * first and attach the counter afterwards, so the counts cover only the changes under test. A
 * provider starts from what GlobalState holds when it is first asked for, which is why some tests
 * set the state before requesting one. The walk through nested groups is also tested on its own,
 * without a container.
 */
#include "provider_fixture.h"

#include "state/providers/selected_proxy.h"
#include "state/providers/watchers.h"

#include <cmath>

using namespace kerravo;
using namespace kerravo::test;
using namespace std::chrono_literals;

namespace {

using Providers = ProviderFixture;

TEST_F(Providers, AnEqualRecordBuiltAnewWritesNothingNotifiesNoOneAndSchedulesNoSave) {
    auto &network = p->networkSettingProvider();
    auto told = count(network);
    const Config before = gs.config();
    // A separate object whose fields match the default Config of the fixture. Records compare by
    // value, so this must stop before the write, the notification and the debounced save.
    network.setValue(NetworkProps{});
    EXPECT_EQ(told->count, 0);
    EXPECT_FALSE(debouncer.isPending(FunctionTag::savePreferences));

    NetworkProps changed;
    changed.systemProxy = false;
    network.setValue(changed);
    EXPECT_EQ(told->count, 1);
    EXPECT_EQ(gs.config().networkProps, changed);
    EXPECT_EQ(gs.config().vpnProps, before.vpnProps);
    EXPECT_TRUE(debouncer.isPending(FunctionTag::savePreferences));
}

TEST_F(Providers, ListsMapsAndBuffersChangeByIdentityScalarsByValue) {
    Profile profile = Profile::normal(QStringLiteral("https://example.com/sub"));
    profile.id = QStringLiteral("1");
    auto &profiles = p->profilesProvider();
    // Set before the counter is attached, so the count below starts at the first change under
    // test.
    profiles.setValue({profile});
    auto listTold = count(profiles);
    // The same elements in a new list: a change, written back.
    profiles.setValue(QList<Profile>{profile});
    EXPECT_EQ(listTold->count, 1);
    // The very list it holds: no change.
    profiles.setValue(profiles.state());
    EXPECT_EQ(listTold->count, 1);

    auto &delays = p->delayDataSourceProvider();
    delays.setValue(DelayMap{{QStringLiteral("u"), {{QStringLiteral("a"), 1}}}});
    auto mapTold = count(delays);
    // Equal contents in a freshly built map still count as a change, because maps are compared by
    // identity and not entry by entry.
    delays.setValue(DelayMap{{QStringLiteral("u"), {{QStringLiteral("a"), 1}}}});
    EXPECT_EQ(mapTold->count, 1);

    auto &logs = p->logsProvider();
    auto bufferTold = count(logs);
    logs.setValue(logs.state());
    EXPECT_EQ(bufferTold->count, 0);
    // copy() yields a buffer with the same entries but a new identity, which is what makes this a
    // change where the line before it was none.
    logs.setValue(logs.state().copy());
    EXPECT_EQ(bufferTold->count, 1);
    // The write-back hands GlobalState the very buffer the provider holds, not another copy, so
    // both sides report one identity.
    EXPECT_EQ(gs.appState().logs.identity(), logs.state().identity());

    // The expected number is the running total for that provider, not the count of the single
    // step, so the rows depend on their order. The side width goes 0 to 200 (1), to NaN (2), to
    // NaN again (3), as NaN is unequal even to itself.
    struct Case {
        const char *what;
        std::function<void()> set;
        int expected;
    };
    auto &side = p->sideWidthProvider();
    auto &size = p->viewSizeProvider();
    auto &page = p->currentPageLabelProvider();
    auto sideTold = count(side);
    auto sizeTold = count(size);
    auto pageTold = count(page);
    const Case cases[] = {
        {"same real", [&] { side.setValue(0.0); }, 0},
        {"other real", [&] { side.setValue(200.0); }, 1},
        {"NaN never equals", [&] { side.setValue(std::nan("")); }, 2},
        {"NaN again", [&] { side.setValue(std::nan("")); }, 3},
        {"same size", [&] { size.setValue(QSizeF(0, 0)); }, 0},
        {"size differing below Qt's fuzziness", [&] { size.setValue(QSizeF(0, 1e-13)); }, 1},
        {"same page", [&] { page.setValue(PageLabel::dashboard); }, 0},
        {"other page", [&] { page.setValue(PageLabel::proxies); }, 1},
    };
    for (const Case &c : cases) {
        c.set();
        // The word in the label picks the counter: "size" or "page", and the side width for the
        // rest. A new row needs the right word in its label or it is checked against the wrong
        // provider.
        const int told = QByteArray(c.what).contains("size")   ? sizeTold->count
                         : QByteArray(c.what).contains("page") ? pageTold->count
                                                               : sideTold->count;
        EXPECT_EQ(told, c.expected) << c.what;
    }
}

TEST_F(Providers, WriteBackIsSeenWithoutProvidersAndADisposedNotifierOnlyWritesGlobalState) {
    auto &page = p->currentPageLabelProvider();
    page.setValue(PageLabel::logs);
    EXPECT_EQ(gs.appState().pageLabel, PageLabel::logs);

    auto &network = p->networkSettingProvider();
    auto told = count(network);
    // The reference taken above is used after this call, so a disposed notifier has to stay alive
    // and usable; it loses only its listeners and its place in the container.
    p->dispose();
    NetworkProps changed;
    changed.routeMode = RouteMode::bypassPrivate;
    network.setValue(changed); // detached: no listener, straight into GlobalState
    EXPECT_EQ(told->count, 0);
    EXPECT_EQ(gs.config().networkProps, changed);
    // A provider created afterwards starts from it, and from the page set before.
    EXPECT_EQ(p->networkSettingProvider().state(), changed);
    // Asking again after dispose() builds a new notifier instead of reviving the old one. The
    // comparison of addresses is meaningful only because the old object still exists.
    EXPECT_NE(&p->networkSettingProvider(), &network);
    EXPECT_EQ(p->currentPageLabelProvider().state(), PageLabel::logs);
    EXPECT_EQ(p->coreStatusProvider().state(), CoreStatus::disconnected);
}

TEST_F(Providers, AThemeKeepsItsStoredColoursWhateverTheirNumberAndOnlyAnEmptyListGivesTheDefaults) {
    Config config;
    config.themeProps.primaryColors = {1, 2, 3, 4, 5};
    // Comes before the first request for the theme provider, which takes its starting value from
    // the config at that moment.
    gs.setConfig(config);
    EXPECT_EQ(p->themeSettingProvider().state().primaryColors, (QList<quint32>{1, 2, 3, 4, 5}));
    // Changes an unrelated field, to show that writing the whole record back does not trim or
    // replace the five stored colours.
    p->themeSettingProvider().updateState([](ThemeProps t) {
        t.pureBlack = true;
        return t;
    });
    EXPECT_EQ(gs.config().themeProps.primaryColors, (QList<quint32>{1, 2, 3, 4, 5}));

    Config empty;
    empty.themeProps.primaryColors.clear();
    gs.setConfig(empty);
    // A second container is needed here: the theme provider in p was already created from the
    // five-colour config, while this one starts from the config just set.
    ProviderContainer fresh(gs);
    EXPECT_EQ(fresh.themeSettingProvider().state().primaryColors, ProviderContainer::defaultPrimaryColors());
}

TEST_F(Providers, ASelectionIsToldOnlyWhenItsPartChanges) {
    auto &app = p->appSettingProvider();
    QList<bool> seen;
    // The selector narrows the record to openLogs, and the listener runs only when that result
    // differs. A changed locale yields the same bool and is not reported; openLogs turning true is
    // reported once.
    auto sub = app.select([](const AppSettingProps &a) { return a.openLogs; },
                          std::function<void(const std::optional<bool> &, const bool &)>(
                              [&](const auto &, bool v) { seen.append(v); }));
    app.updateState([](AppSettingProps a) {
        a.locale = QStringLiteral("ru");
        return a;
    });
    EXPECT_TRUE(seen.isEmpty());
    app.updateState([](AppSettingProps a) {
        a.openLogs = true;
        return a;
    });
    EXPECT_EQ(seen, QList<bool>{true});
    // After cancelling, openLogs does change back to false, yet the list keeps its single entry.
    sub.cancel();
    app.updateState([](AppSettingProps a) {
        a.openLogs = false;
        return a;
    });
    EXPECT_EQ(seen, QList<bool>{true});
}

TEST_F(Providers, PatchUpdateStateOfNoneKeepsTheValue) {
    auto &patch = p->patchClashConfigProvider();
    auto told = count(patch);
    // An empty optional means "leave it as it is", so nothing is written and nobody is told.
    patch.updateState([](const ClashConfig &) { return std::optional<ClashConfig>(); });
    EXPECT_EQ(told->count, 0);
    // The comma expression assigns the port first and then yields the changed copy, which is
    // wrapped in the optional that the provider stores.
    patch.updateState([](ClashConfig c) { return std::optional<ClashConfig>((c.mixedPort = 7000, c)); });
    EXPECT_EQ(gs.config().patchClashConfig.mixedPort, 7000);
}

TEST_F(Providers, VisibleGroupsFollowTheModeAndNotifyOnlyWhenTheyChange) {
    // The four groups differ in their hidden flag: P is false, H is true and N has none. In the
    // starting mode only P shows, so a group without the flag is treated like a hidden one, and
    // GLOBAL is left out. Global mode lists all four whatever the flag, and direct mode lists
    // none.
    QList<Group> groups{group("GLOBAL", GroupType::Selector, {"P", "H"}),
                        group("P", GroupType::Selector, {"a"}),
                        group("H", GroupType::Selector, {"b"}, {}, true),
                        group("N", GroupType::Selector, {"c"}, {}, std::nullopt)};
    p->groupsProvider().setValue(groups);
    auto &visible = p->currentGroupsStateProvider();
    auto told = count(visible);
    auto names = [&] {
        QStringList out;
        for (const Group &g : visible.state().value)
            out << g.name;
        return out;
    };
    EXPECT_EQ(names(), QStringList{"P"});
    auto setMode = [&](Mode m) {
        p->patchClashConfigProvider().updateState(
            [m](ClashConfig c) { return (c.mode = m, std::optional(c)); });
    };
    setMode(Mode::global);
    EXPECT_EQ(names(), (QStringList{"GLOBAL", "P", "H", "N"}));
    setMode(Mode::direct);
    EXPECT_TRUE(names().isEmpty());
    // One notification for the switch to global and one for the switch to direct.
    EXPECT_EQ(told->count, 2);
    // Other patch fields, or new groups while direct, change nothing shown.
    p->patchClashConfigProvider().updateState(
        [](ClashConfig c) { return (c.mixedPort = 1, std::optional(c)); });
    // The group list really changes here, but in direct mode the computed result is empty before
    // and after, so the listener stays silent.
    p->groupsProvider().setValue(QList<Group>{groups[1]});
    EXPECT_EQ(told->count, 2);
}

// Guards against a double update: if the tray were recomputed as each of its inputs changed, the
// listener would see a half-updated state, with the new mode but the old groups, before the final
// one.
TEST_F(Providers, TheTrayStateIsWorkedOutOnceForAChangeThatReachesItTwoWays) {
    p->groupsProvider().setValue(
        QList<Group>{group("GLOBAL", GroupType::Selector, {"P"}), group("P", GroupType::Selector, {"a"})});
    auto &tray = p->trayStateProvider();
    QList<TrayState> seen;
    auto sub = tray.listen([&](const auto &, const TrayState &t) { seen.append(t); });
    // The mode reaches the tray directly and through the visible groups.
    p->patchClashConfigProvider().updateState(
        [](ClashConfig c) { return (c.mode = Mode::global, std::optional(c)); });
    // ASSERT and not EXPECT, because the lines below index into the list and must not run when it
    // is shorter.
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen[0].mode, Mode::global);
    EXPECT_EQ(seen[0].groups.size(), 2);
    // Going from no run time to 5 turns isStart on and gives the second tray state. Going from 5
    // to 6 alters the source, but the tray record comes out equal and is not sent.
    p->runTimeProvider().setValue(5);
    p->runTimeProvider().setValue(6); // still started: nothing new for the tray
    ASSERT_EQ(seen.size(), 2);
    EXPECT_TRUE(seen[1].isStart);
    EXPECT_TRUE(p->isStartProvider().state());
    p->runTimeProvider().setValue(std::nullopt);
    EXPECT_FALSE(p->isStartProvider().state());
}

TEST_F(Providers, CurrentProfileAndSelectedMapFollowTheIdAndTheList) {
    EXPECT_TRUE(p->selectedMapProvider().state().isEmpty());
    // With no current profile there is no selected map to look in, so the name is none, not an
    // empty text.
    EXPECT_FALSE(p->getProxyNameProvider("P").state());
    Profile a = Profile::normal();
    a.id = "a";
    a.selectedMap = {{"P", "x"}};
    Profile b = Profile::normal();
    b.id = "b";
    p->profilesProvider().setValue({a, b});
    p->currentProfileIdProvider().setValue(QStringLiteral("a"));
    EXPECT_EQ(p->currentProfileProvider().state()->id, "a");
    EXPECT_EQ(p->getProxyNameProvider("P").state(), QStringLiteral("x"));
    // An id that matches no profile counts as no profile at all, and the names drawn from its
    // selected map vanish with it.
    p->currentProfileIdProvider().setValue(QStringLiteral("missing"));
    EXPECT_FALSE(p->currentProfileProvider().state());
    EXPECT_FALSE(p->getProxyNameProvider("P").state());
}

TEST_F(Providers, RealTestUrlAndDelaysThroughNestedGroups) {
    const QString def = p->appSettingProvider().state().testUrl;
    // An empty address and an absent one both mean the default from the app settings.
    EXPECT_EQ(p->getRealTestUrlProvider(QString()).state(), def);
    EXPECT_EQ(p->getRealTestUrlProvider(std::nullopt).state(), def);
    EXPECT_EQ(p->getRealTestUrlProvider(QStringLiteral("http://t")).state(), "http://t");
    // The same argument gives back the same provider object, so listeners attached through
    // separate calls share one notifier.
    EXPECT_EQ(&p->getRealTestUrlProvider(QStringLiteral("http://t")),
              &p->getRealTestUrlProvider(QStringLiteral("http://t")));

    // P (Selector) stores Q; Q (URLTest with its own test URL) now uses X.
    p->groupsProvider().setValue({group("P", GroupType::Selector, {"Q", "Y"}),
                                  group("Q", GroupType::URLTest, {"X", "Z"}, "X", false, "http://q")});
    Profile prof = Profile::normal();
    prof.id = "1";
    prof.selectedMap = {{"P", "Q"}};
    p->profilesProvider().setValue({prof});
    p->currentProfileIdProvider().setValue(QStringLiteral("1"));
    p->delayDataSourceProvider().setValue(
        DelayMap{{def, {{"Y", 40}}}, {"http://q", {{"X", 120}}}, {"http://other", {{"Y", 7}}}});

    EXPECT_EQ(p->getDelayProvider("Y").state(), 40);
    EXPECT_EQ(p->getDelayProvider("Y", QString()).state(), 40);
    EXPECT_EQ(p->getDelayProvider("Y", QStringLiteral("http://other")).state(), 7);
    EXPECT_EQ(p->getDelayProvider("P").state(), 120); // through Q to X, under Q's URL
    EXPECT_FALSE(p->getDelayProvider("unknown").state().value);

    auto &delayOfY = p->getDelayProvider("Y");
    auto told = count(delayOfY);
    // withDelay returns a new table, or nothing when the result would not alter it. Dereferencing
    // is valid here because the entry for Z is new.
    p->delayDataSourceProvider().setValue(
        *withDelay(p->delayDataSourceProvider().state(), Delay{"Z", def, 5}));
    EXPECT_EQ(told->count, 0); // another node's entry
    p->delayDataSourceProvider().setValue(
        *withDelay(p->delayDataSourceProvider().state(), Delay{"Y", def, 41}));
    EXPECT_EQ(told->count, 1);
    EXPECT_EQ(delayOfY.state(), 41);

    // One delay per node, the same in every group: the latest test of it,
    // through whichever group's address it ran (a node timed out in one
    // group's tab no longer reads 5 ms in another's).
    const auto test = [&](const char *node, const QString &url, DelayEntry entry) {
        Delay d{QString::fromLatin1(node), url, entry.value};
        d.failure = entry.failure;
        // An empty return leaves the table alone, so a repeated result triggers no notification.
        if (const std::optional<DelayMap> next = withDelay(p->delayDataSourceProvider().state(), d))
            p->delayDataSourceProvider().setValue(*next);
    };
    test("X", def, DelayEntry{-1, QString::fromLatin1(Delay::timeoutFailure)});
    for (const std::optional<QString> &url :
         {std::optional<QString>(), std::optional<QString>(def), std::optional<QString>("http://q"),
          std::optional<QString>("http://other")})
        EXPECT_EQ(p->getDelayProvider("X", url).state().failure, QString::fromLatin1(Delay::timeoutFailure));
    EXPECT_EQ(p->getDelayProvider("P").state().value, -1) << "P reaches X through Q";
    // A later success replaces the timeout everywhere, although it ran under a different address.
    // P and Q follow, since both resolve to X.
    test("X", QStringLiteral("http://q"), 5);
    for (const std::optional<QString> &url :
         {std::optional<QString>(), std::optional<QString>(def), std::optional<QString>("http://other")})
        EXPECT_EQ(p->getDelayProvider("X", url).state(), 5);
    EXPECT_EQ(p->getDelayProvider("P").state(), 5);
    EXPECT_EQ(p->getDelayProvider("Q").state(), 5);
    // The same result again changes nothing.
    EXPECT_FALSE(withDelay(p->delayDataSourceProvider().state(), Delay{"X", QStringLiteral("http://q"), 5}));
    // The same result under another address is news for that address only.
    EXPECT_TRUE(withDelay(p->delayDataSourceProvider().state(), Delay{"X", def, 5}));
}

TEST_F(Providers, SelectedProxyNameTakesTheCoresChoiceOnlyForAutomaticGroups) {
    // Each group offers A and B, and the profile stores A for all of them. U is automatic and
    // reports B, so B wins. S is chosen by hand, so the stored A wins over its reported B. F is
    // automatic but reports an empty name, so it falls back to A. "Gone" has a stored choice but
    // no group, which gives none.
    p->groupsProvider().setValue({group("U", GroupType::URLTest, {"A", "B"}, "B"),
                                  group("S", GroupType::Selector, {"A", "B"}, "B"),
                                  group("F", GroupType::Fallback, {"A", "B"}, "")});
    Profile prof = Profile::normal();
    prof.id = "1";
    prof.selectedMap = {{"U", "A"}, {"S", "A"}, {"F", "A"}, {"Gone", "A"}};
    p->profilesProvider().setValue({prof});
    p->currentProfileIdProvider().setValue(QStringLiteral("1"));
    EXPECT_EQ(p->getSelectedProxyNameProvider("U").state(), "B");
    EXPECT_EQ(p->getSelectedProxyNameProvider("S").state(), "A");
    EXPECT_EQ(p->getSelectedProxyNameProvider("F").state(), "A");
    EXPECT_FALSE(p->getSelectedProxyNameProvider("Gone").state());

    // A selection change reaches only the members that select that group.
    auto &s = p->getSelectedProxyNameProvider("S");
    auto &u = p->getSelectedProxyNameProvider("U");
    auto sTold = count(s);
    auto uTold = count(u);
    prof.selectedMap["S"] = "B";
    // The whole profile list is replaced, yet only S resolves to a different name. U still takes B
    // from the core, so its listener is not called.
    p->profilesProvider().setValue({prof});
    EXPECT_EQ(sTold->count, 1);
    EXPECT_EQ(uTold->count, 0);
    EXPECT_EQ(s.state(), "B");
}

// Runs the walk as a plain function over groups and a selection map, so nested and circular cases
// need no profile or container.
TEST(SelectedProxy, TheWalkFollowsNestedGroupsAndStopsAtALoop) {
    auto g = [](QString name, GroupType type, std::optional<QString> now, std::optional<QString> url = {}) {
        Group x;
        x.name = name;
        x.type = type;
        x.now = now;
        x.testUrl = url;
        return x;
    };
    // L1 and L2 name each other, which would never end without a stop condition.
    const QList<Group> groups{g("P", GroupType::Selector, std::nullopt),
                              g("Q", GroupType::URLTest, "X", "http://q"),
                              g("R", GroupType::URLTest, "", "http://r"), g("L1", GroupType::Selector, "L2"),
                              g("L2", GroupType::Selector, "L1")};
    struct Case {
        QString name;
        QMap<QString, QString> selected;
        SelectedProxyState expected;
    };
    // The first row goes P, Q, X and carries the address of Q, the group that led to the node. The
    // second goes P, R, W and carries R's. A name that is no group stands for itself with no
    // address, an empty name gives false in the second field, and the looping L1 comes back as L1.
    const Case cases[] = {
        {"P", {{"P", "Q"}}, {"X", true, "http://q"}},
        {"P", {{"P", "R"}, {"R", "W"}}, {"W", true, "http://r"}}, // Q's now empty: its stored choice
        {"node", {}, {"node", true, std::nullopt}},
        {"", {}, {"", false, std::nullopt}},
        {"L1", {}, {"L1", true, std::nullopt}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(computeRealSelectedProxyState(c.name, groups, c.selected), c.expected)
            << c.name.toStdString();
}

TEST_F(Providers, SettingADelayLeavesOlderStateSnapshotsAsTheyWere) {
    const QString url = "http://t";
    setDelay(*p, Delay{"a", url, 10});
    // Both copies are taken while the table holds only a at 10. The two later calls must build new
    // tables and not write into the maps these copies may share, or the old value would turn into
    // 30.
    const AppState snapshot = gs.appState();
    const DelayMap table = p->delayDataSourceProvider().state();
    setDelay(*p, Delay{"b", url, 20});
    setDelay(*p, Delay{"a", url, 30});
    // Each result under its address and as the node's latest.
    EXPECT_EQ(snapshot.delayMap, (DelayMap{{url, {{"a", 10}}}, {latestDelayKey, {{"a", 10}}}}));
    EXPECT_EQ(table, (DelayMap{{url, {{"a", 10}}}, {latestDelayKey, {{"a", 10}}}}));
    EXPECT_EQ(gs.appState().delayMap,
              (DelayMap{{url, {{"a", 30}, {"b", 20}}}, {latestDelayKey, {{"a", 30}, {"b", 20}}}}));

    auto told = count(p->delayDataSourceProvider());
    setDelay(*p, Delay{"a", url, 30});
    // A node with no entry already reads as none, so recording none for it must not add an entry
    // or notify.
    setDelay(*p, Delay{"none", url, std::nullopt}); // absent counts as none
    EXPECT_EQ(told->count, 0);
}

TEST_F(Providers, ReplacingAnExternalProviderGoesByName) {
    ExternalProvider a{.name = "a", .type = "Proxy"};
    ExternalProvider b{.name = "b", .type = "Proxy"};
    AppState state = gs.appState();
    state.providers = {a, b};
    // Placed before the first request for the providers list, so that the notifier starts with a
    // and b.
    gs.setAppState(state);
    auto &providers = p->providersProvider();
    auto told = count(providers);
    // A name not in the list is ignored, not appended, and so is an empty optional; neither
    // notifies.
    providers.setProvider(ExternalProvider{.name = "c", .count = 3});
    providers.setProvider(std::nullopt);
    EXPECT_EQ(told->count, 0);
    EXPECT_EQ(gs.appState().providers, (QList<ExternalProvider>{a, b}));
    ExternalProvider b2 = b;
    b2.count = 9;
    // The match is by name and the new record takes the old one's place, so the order a, b is
    // kept.
    providers.setProvider(b2);
    EXPECT_EQ(told->count, 1);
    EXPECT_EQ(providers.state(), (QList<ExternalProvider>{a, b2}));
    EXPECT_EQ(gs.appState().providers, (QList<ExternalProvider>{a, b2}));
}

TEST_F(Providers, ToolsOfTheMoreListDependOnTheViewMode) {
    NavigationItem desktopMore{.label = PageLabel::logs,
                               .modes = {NavigationItemMode::more, NavigationItemMode::desktop}};
    NavigationItem moreOnly{.label = PageLabel::requests, .modes = {NavigationItemMode::more}};
    NavigationItem plain{.label = PageLabel::dashboard, .modes = {NavigationItemMode::desktop}};
    p->navigationItemsStateProvider().setValue(NavigationItemsState{{desktopMore, moreOnly, plain}});
    // The size is still 0 by 0 here, yet the list is the one for a wide window: a width that has
    // not been set does not count as narrow. The item without the "more" mode is absent
    // throughout.
    EXPECT_EQ(p->moreToolsSelectorStateProvider().state().navigationItems, QList<NavigationItem>{moreOnly});
    // A desktop window 600 wide or less: its rail drops the desktop items.
    p->viewSizeProvider().setValue(QSizeF(601, 700));
    EXPECT_EQ(p->moreToolsSelectorStateProvider().state().navigationItems, QList<NavigationItem>{moreOnly});
    // The limit is inclusive: 601 keeps the desktop item off the list and 600 brings it in.
    p->viewSizeProvider().setValue(QSizeF(600, 700));
    EXPECT_EQ(p->moreToolsSelectorStateProvider().state().navigationItems,
              (QList<NavigationItem>{desktopMore, moreOnly}));
    p->viewSizeProvider().setValue(QSizeF(1000, 700));
    // The mode alone is enough, since the width of 1000 is well above the limit.
    p->viewModeProvider().setValue(ViewMode::mobile);
    EXPECT_EQ(p->moreToolsSelectorStateProvider().state().navigationItems,
              (QList<NavigationItem>{desktopMore, moreOnly}));
}

TEST_F(Providers, ContentWidthIsTheViewWidthLessTheSide) {
    auto &dashboard = p->dashboardStateProvider();
    auto told = count(dashboard);
    p->viewSizeProvider().setValue(QSizeF(1000, 700));
    p->sideWidthProvider().setValue(200);
    EXPECT_EQ(dashboard.state().contentWidth, 800);
    p->viewSizeProvider().setValue(QSizeF(1000, 500)); // height only
    // Two notifications: the width gives 1000 less 0, then the side gives 1000 less 200, which is
    // 800. The change of height leaves the record equal.
    EXPECT_EQ(told->count, 2);
}

} // namespace

namespace {

TEST_F(Providers, AListenerOfASourceReadsComputedProvidersAlreadyUpToDate) {
    Profile a = Profile::normal();
    a.id = "a";
    a.label = QStringLiteral("first");
    p->profilesProvider().setValue({a});
    p->currentProfileIdProvider().setValue(QStringLiteral("a"));
    std::optional<QString> seen;
    // The listener reads a computed provider from inside the notification of its source. Computed
    // values must therefore be refreshed or marked stale before listeners run, or this would still
    // read "first".
    auto sub = p->profilesProvider().listen(
        [&](const auto &, const auto &) { seen = p->currentProfileProvider().state()->label; });
    a.label = QStringLiteral("second");
    p->profilesProvider().setValue({a});
    EXPECT_EQ(seen, QStringLiteral("second"));
}

} // namespace
