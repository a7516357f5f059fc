/*
 * Checks which provider changes set off which reactions of the settings and hot key watchers. A
 * test mounts the watchers over the fixture's providers, changes provider state and compares the
 * counters raised by the seams. Saving is the seam that does its real work, so the tests about it
 * advance the clock and read the preferences file back. What is set before mount() is the starting
 * state, and some reactions already run for it at the mount itself.
 */
#include "provider_fixture.h"

#include "core/core_event_manager.h"
#include "state/providers/watchers.h"

#include <QFile>

using namespace kerravo;
using namespace kerravo::test;
using namespace std::chrono_literals;

namespace {

// Each reaction's seam counts its calls.
class Watchers : public ProviderFixture {
protected:
    // The lambdas hold the fixture's pointer and the struct carries addresses of its members, so
    // the watchers must be gone before the fixture's parts are.
    WatcherSeams seams() {
        return WatcherSeams{
            .savePreferencesDebounce = [this] { p->globalState().savePreferencesDebounce(); },
            .updateGroupsDebounce = [this] { ++updateGroups; },
            .applyProfile = [this] { ++applied; },
            .updateClashConfigDebounce = [this] { ++coreUpdates; },
            .setupClashConfigDebounce = [this] { ++setups; },
            .coreLost = [this] { ++coreLosses; },
            .startCheckDebounce = [this] { ++ipChecks; },
            .setCoreLogs = [this](bool open) { logCalls.append(open); },
            .eventManager = &events,
            .clock = &clock,
        };
    }
    // Each test calls this itself, after preparing the provider state that the watchers should
    // find first.
    void mount() {
        settings = std::make_unique<SettingsWatcher>(*p, seams());
        hotKeys = std::make_unique<HotKeyWatcher>(
            *p, [this](const QList<HotKeyAction> &) { ++hotKeyRegistrations; });
    }
    // The change is made on a copy of the config, and this provider's update function gives the
    // result back as an optional, unlike the one in app().
    template <typename Fn> void patch(Fn fn) {
        p->patchClashConfigProvider().updateState([fn](ClashConfig c) {
            fn(c);
            return std::optional(c);
        });
    }
    template <typename Fn> void app(Fn fn) {
        p->appSettingProvider().updateState([fn](AppSettingProps a) {
            fn(a);
            return a;
        });
    }
    QString storedText() {
        QFile f(preferences.path());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // Declared before settings, so it is destroyed after the watcher that was given its address.
    CoreEventManager events;
    int updateGroups = 0, applied = 0, coreUpdates = 0, setups = 0, coreLosses = 0, ipChecks = 0,
        hotKeyRegistrations = 0;
    QList<bool> logCalls;
    std::unique_ptr<SettingsWatcher> settings;
    std::unique_ptr<HotKeyWatcher> hotKeys;
};

TEST_F(Watchers, ABurstOfSettingChangesIsSavedOnce600msAfterTheLast) {
    mount();
    app([](auto &a) { a.locale = "ja"; });
    clock.advance(300ms);
    patch([](auto &c) { c.mixedPort = 7001; });
    clock.advance(300ms);
    p->overrideDnsProvider().setValue(true);
    // The changes come at 0, 300 and 600 ms and each one starts the 600 ms wait again. The save is
    // therefore due at 1200 ms: no file yet at 1199, and all three changes in it one step later.
    clock.advance(599ms);
    EXPECT_FALSE(QFile::exists(preferences.path()));
    clock.advance(1ms);
    const auto stored = Preferences(preferences.path()).getConfig();
    ASSERT_TRUE(stored.value);
    EXPECT_EQ(stored.value->appSetting.locale, QStringLiteral("ja"));
    EXPECT_EQ(stored.value->patchClashConfig.mixedPort, 7001);
    EXPECT_TRUE(stored.value->overrideDns);
    // With the file removed, a second save during the next 10 s would show by bringing it back.
    QFile::remove(preferences.path());
    clock.advance(10s);
    EXPECT_FALSE(QFile::exists(preferences.path()));
}

TEST_F(Watchers, GroupsRefreshOnThePageSortNumberAndSortTypeOnly) {
    mount();
    p->currentPageLabelProvider().setValue(PageLabel::proxies);
    p->sortNumProvider().setValue(1);
    p->proxiesStyleSettingProvider().updateState(
        [](ProxiesStyle s) { return (s.sortType = ProxiesSortType::delay, s); });
    // One refresh each for opening the proxies page, the sort number and the sort type.
    EXPECT_EQ(updateGroups, 3);
    // The layout has no part in the sorting, and setting the page that is already current is no
    // change, so the count stays at 3.
    p->proxiesStyleSettingProvider().updateState(
        [](ProxiesStyle s) { return (s.layout = ProxiesLayout::loose, s); });
    p->currentPageLabelProvider().setValue(PageLabel::proxies);
    EXPECT_EQ(updateGroups, 3);
    // From one page that is not the proxies page to another: still not the proxies page.
    p->currentPageLabelProvider().setValue(PageLabel::logs);
    p->currentPageLabelProvider().setValue(PageLabel::dashboard);
    // The fourth refresh came from leaving the proxies page for the logs.
    EXPECT_EQ(updateGroups, 4);
}

TEST_F(Watchers, TheIpCheckRunsOnARiseOfTheCounterOnlyWhileTheCardIsShown) {
    app([](auto &a) { a.dashboardWidgets.removeAll(DashboardWidget::networkDetection); });
    mount();
    EXPECT_EQ(ipChecks, 0);
    p->checkIpNumProvider().setValue(1);
    EXPECT_EQ(ipChecks, 0);
    // The counter went to 1 while the card was hidden. Adding the card runs the check without
    // another rise.
    app([](auto &a) { a.dashboardWidgets.append(DashboardWidget::networkDetection); });
    EXPECT_EQ(ipChecks, 1);
    p->checkIpNumProvider().setValue(2);
    EXPECT_EQ(ipChecks, 2);
    // A settings change that leaves the card in place must not count as the card appearing again.
    app([](auto &a) { a.locale = "ru"; });
    EXPECT_EQ(ipChecks, 2);
}

TEST_F(Watchers, AtMountTheIpCheckRunsWhenTheCardIsShown) {
    app([](auto &a) {
        if (!a.dashboardWidgets.contains(DashboardWidget::networkDetection))
            a.dashboardWidgets.append(DashboardWidget::networkDetection);
    });
    mount();
    EXPECT_EQ(ipChecks, 1);
}

TEST_F(Watchers, SelectingAnotherProfileClearsDelaysAppliesItAndShrinksTheBuffers) {
    // Set before the mount, so "a" is the starting selection and choosing it again below applies
    // nothing and keeps the delays.
    p->currentProfileIdProvider().setValue(QStringLiteral("a"));
    mount();
    setDelay(*p, Delay{"n", "u", 10});
    p->currentProfileIdProvider().setValue(QStringLiteral("a"));
    EXPECT_EQ(applied, 0);
    EXPECT_FALSE(p->delayDataSourceProvider().state().isEmpty());
    EXPECT_EQ(p->logsProvider().state().capacity(), 1000);

    p->currentProfileIdProvider().setValue(QStringLiteral("b"));
    EXPECT_EQ(applied, 1);
    EXPECT_TRUE(gs.appState().delayMap.isEmpty());
    // Down from the capacity of 1000 seen before the switch.
    EXPECT_EQ(gs.appState().logs.capacity(), 500);
    EXPECT_EQ(gs.appState().requests.capacity(), 500);
    EXPECT_TRUE(p->logsProvider().state().isEmpty());
}

TEST_F(Watchers, DnsReappliesTheProfileOnlyWhileOverrideDnsIsOn) {
    mount();
    // Negating the flag makes a real change whatever its default is; a fixed value could equal the
    // present one.
    patch([](auto &c) { c.dns.preferH3 = !c.dns.preferH3; });
    EXPECT_EQ(applied, 0);
    clock.advance(600ms);
    // Saved all the same.
    EXPECT_EQ(Preferences(preferences.path()).getConfig().value->patchClashConfig.dns,
              gs.config().patchClashConfig.dns);
    // Turning the override on applies the profile by itself, and the DNS change after it makes the
    // second time.
    p->overrideDnsProvider().setValue(true);
    EXPECT_EQ(applied, 1);
    patch([](auto &c) { c.dns.preferH3 = !c.dns.preferH3; });
    EXPECT_EQ(applied, 2);
}

TEST_F(Watchers, OnlyTheCurrentScriptsContentReappliesTheProfile) {
    mount();
    // The comma expression runs the change on the copy and then returns that copy as the new
    // state.
    auto scripts = [&](auto fn) {
        p->scriptStateProvider().updateState([fn](ScriptProps s) { return (fn(s), s); });
    };
    scripts([](ScriptProps &s) { s.scripts = {Script{"1", "one", "a"}, Script{"2", "two", "b"}}; });
    EXPECT_EQ(applied, 0); // no current script yet
    // Choosing a script gives the profile a current content where it had none, which counts like a
    // change of content.
    scripts([](ScriptProps &s) { s.currentId = "1"; });
    EXPECT_EQ(applied, 1);
    // Index 1 is script "2", which is not current. The rename after it touches the current script
    // but not its content, so neither counts.
    scripts([](ScriptProps &s) { s.scripts[1].content = "changed"; });
    scripts([](ScriptProps &s) { s.scripts[0].label = "renamed"; });
    EXPECT_EQ(applied, 1);
    scripts([](ScriptProps &s) { s.scripts[0].content = "new"; });
    EXPECT_EQ(applied, 2);
}

TEST_F(Watchers, TheRunningCoreIsUpdatedForItsParametersNotForTheRouteMode) {
    mount();
    p->networkSettingProvider().updateState(
        [](NetworkProps n) { return (n.routeMode = RouteMode::bypassPrivate, n); });
    patch([](auto &c) { c.tun.routeAddress = {"10.0.0.0/8"}; }); // replaced before it reaches the core
    EXPECT_EQ(coreUpdates, 0);
    patch([](auto &c) { c.mode = Mode::global; });
    patch([](auto &c) { c.mixedPort = 7111; });
    EXPECT_EQ(coreUpdates, 2);
    EXPECT_EQ(p->updateParamsProvider().state().mixedPort, 7111);
    EXPECT_TRUE(p->updateParamsProvider().state().tun.autoRoute);

    // Every port of the dialog and the General page's core options go out in
    // the update too; the hosts go with a new set-up.
    const std::vector<std::function<void(ClashConfig &)>> updated{
        [](ClashConfig &c) { c.port = 7112; },
        [](ClashConfig &c) { c.socksPort = 7113; },
        [](ClashConfig &c) { c.redirPort = 7114; },
        [](ClashConfig &c) { c.tproxyPort = 7115; },
        [](ClashConfig &c) { c.keepAliveInterval = 12; },
        [](ClashConfig &c) { c.globalUa = QStringLiteral("agent/1"); },
        [](ClashConfig &c) { c.globalUa = std::nullopt; },
        [](ClashConfig &c) { c.geodataLoader = GeodataLoader::standard; },
    };
    // Each entry must differ from the state the earlier ones left, because the total expects one
    // update per entry: 2 + 8 = 10. This is why globalUa is set to a text before it is cleared.
    for (const auto &change : updated)
        patch(change);
    EXPECT_EQ(coreUpdates, 2 + int(updated.size()));
    const UpdateParams params = p->updateParamsProvider().state();
    EXPECT_EQ(std::tuple(params.port, params.socksPort, params.redirPort, params.tproxyPort),
              std::tuple(7112, 7113, 7114, 7115));
    EXPECT_EQ(params.keepAliveInterval, 12);
    // A cleared globalUa in the config compares equal to an empty string in the parameters.
    EXPECT_EQ(params.globalUa, QString());
    EXPECT_EQ(params.geodataLoader, GeodataLoader::standard);
    EXPECT_EQ(setups, 0);
    patch([](auto &c) { c.hosts.insert(QStringLiteral("a.lab"), QStringLiteral("10.0.0.1")); });
    EXPECT_EQ(setups, 1);
    EXPECT_EQ(coreUpdates, 2 + int(updated.size()));
    // So does the test address of the General page.
    app([](auto &a) { a.testUrl = "http://t/"; });
    EXPECT_EQ(coreUpdates, 3 + int(updated.size()));
    EXPECT_EQ(p->updateParamsProvider().state().testUrl, "http://t/");
}

TEST_F(Watchers, CoreLogsFollowTheOpenLogsFlagFromMount) {
    app([](auto &a) { a.openLogs = true; });
    mount();
    EXPECT_EQ(logCalls, QList<bool>{true});
    // Another app setting changes while the flag stays true, so the call must not be repeated.
    app([](auto &a) { a.testUrl = "http://x"; });
    app([](auto &a) { a.openLogs = false; });
    // The extra parentheses are needed because the macro would otherwise split its arguments at
    // the comma inside the braces.
    EXPECT_EQ(logCalls, (QList<bool>{true, false}));
}

TEST_F(Watchers, HotKeysAreRegisteredAgainOnlyForADifferentList) {
    HotKeyAction a{.action = HotAction::mode, .key = 65, .modifiers = {KeyboardModifier::control}};
    p->hotKeyActionsProvider().setValue({a});
    mount();
    EXPECT_EQ(hotKeyRegistrations, 1);
    p->hotKeyActionsProvider().setValue(QList<HotKeyAction>{a}); // new list, equal actions
    EXPECT_EQ(hotKeyRegistrations, 1);
    // The provider's list holds its own copy of the action, so this edit counts only once the new
    // list is set.
    a.key = 66;
    p->hotKeyActionsProvider().setValue({a});
    EXPECT_EQ(hotKeyRegistrations, 2);
}

TEST_F(Watchers, CoreEventsReachTheProvidersAndTheListenerEndsWithTheWatcher) {
    mount();
    auto &listener = settings->coreSync().eventListener();
    listener.onLog(Log::app("line"));
    listener.onDelay(Delay{"n", "u", 33});
    EXPECT_EQ(p->delayDataSourceProvider().state().value("u").value("n"), 33);
    // The delay had to be there with no time passing, while the log line is looked for after 200
    // ms on the clock.
    clock.advance(200ms);
    ASSERT_EQ(p->logsProvider().state().size(), 1);
    EXPECT_EQ(p->logsProvider().state().list()[0].payload, "line");
    // Connected first, so that the check after the crash sees a real change and not a status that
    // was already disconnected.
    p->coreStatusProvider().setValue(CoreStatus::connected);
    listener.onCrash("boom");
    EXPECT_EQ(p->coreStatusProvider().state(), CoreStatus::disconnected);

    settings.reset();
    // This separate listener proves that the provider still reports the change. Applied staying at
    // 0 then means that the destroyed watcher no longer reacts, not that nothing was sent.
    auto told = count(p->currentProfileIdProvider());
    p->currentProfileIdProvider().setValue(QStringLiteral("z"));
    EXPECT_EQ(told->count, 1);
    EXPECT_EQ(applied, 0);
}

} // namespace
