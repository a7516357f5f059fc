/*
 * Checks how AppController handles mode changes, the system proxy, exit, window closing, start-up
 * and core connection. Each test takes the fixture's collaborators, replaces the callbacks it
 * wants to control, builds a controller and then compares the providers, the stored configuration
 * and the recorded events and exit codes. Time comes from a manual clock, so a sleeping callback
 * resumes only after a test has moved the clock far enough. Callbacks have to be in place before
 * the controller is built from them.
 */
#include "state/app_controller.h"
#include "state/app_controller_setup.h"
#include "state/debouncer.h"
#include "state/global_state.h"
#include "state/preferences.h"
#include "state/providers/provider_container.h"
#include "support/fake_core.h"
#include "support/manual_clock.h"
#include "support/quiet_platform.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kerravo;
using namespace std::chrono_literals;

namespace {

// A controller over real providers and a core link with nothing behind it.
struct Operations : ::testing::Test {
    // Declaration order matters here: preferences takes a path inside dir, gs is built from the
    // members above it, and core receives a raw pointer to service. Destruction runs in reverse,
    // so users go before what they use.
    QTemporaryDir dir;
    ManualClock clock;
    Debouncer debouncer{&clock};
    Preferences preferences{dir.filePath(QStringLiteral("shared_preferences.json"))};
    GlobalState gs{preferences, &clock, &debouncer};
    // Built in the constructor body, because the container is made only once gs holds a
    // configuration and an application state.
    std::unique_ptr<ProviderContainer> p;
    std::unique_ptr<CoreService> service =
        std::make_unique<CoreService>(test::isolatedServiceOptions(&clock));
    std::unique_ptr<CoreController> core = [this] {
        CoreControllerOptions o;
        o.service = service.get();
        o.clock = &clock;
        o.homeDir = [this] { return dir.path(); };
        o.console = [](const QString &) {};
        return std::make_unique<CoreController>(o);
    }();
    QStringList events;
    std::vector<int> exits;

    Operations() {
        Config config;
        Profile profile;
        // One selected profile whose group is "Proxy" gives the mode tests a starting group that
        // differs from "GLOBAL".
        profile.id = QStringLiteral("1700000000000");
        profile.currentGroupName = QStringLiteral("Proxy");
        config.profiles = {profile};
        config.currentProfileId = profile.id;
        gs.setConfig(config);
        gs.setAppState(AppState{});
        p = std::make_unique<ProviderContainer>(gs, &clock);
    }

    // Builds a new set on each call. Tests overwrite callbacks on the returned value, after
    // connectToProviders has run, so their replacements are the ones left in place.
    AppControllerCollaborators collaborators() {
        AppControllerCollaborators c{.platform = test::quietPlatform()};
        c.core = core.get();
        c.clock = &clock;
        c.debouncer = &debouncer;
        c.rootMounted = [] { return true; };
        c.showAppMessage = [this](const QString &m) { events << "message " + m; };
        // Records the code instead of ending the process, so a test can go on and also notice a
        // second exit.
        c.exitProcess = [this](int code) { exits.push_back(code); };
        connectToProviders(c, *p);
        return c;
    }

    // Alternates a short wait with a clock step, so work released by one step can run before the
    // next. The total is rounded up to whole steps: 250ms in steps of 100ms moves the clock by
    // 300ms.
    void advance(Clock::Duration total, Clock::Duration step = 100ms) {
        for (Clock::Duration t{0}; t < total; t += step) {
            test::waitUntil([] { return false; }, 1);
            clock.advance(step);
        }
    }
};

TEST_F(Operations, ModesCycleAndTheGlobalModeMakesTheGlobalSelectorCurrentOnce) {
    AppController app(collaborators());
    struct Step {
        Mode from, to;
    };
    // Each row sets its own starting mode, so a wrong result in one row does not shift the next.
    for (const Step s :
         {Step{Mode::rule, Mode::global}, Step{Mode::global, Mode::direct}, Step{Mode::direct, Mode::rule}}) {
        ClashConfig c = p->patchClashConfigProvider().state();
        c.mode = s.from;
        p->patchClashConfigProvider().setValue(c);
        app.cycleMode();
        EXPECT_EQ(p->patchClashConfigProvider().state().mode, s.to);
    }
    // Cycling leaves the current group alone.
    EXPECT_EQ(p->currentProfileProvider().state()->currentGroupName, QStringLiteral("Proxy"));

    // Counts changes to the profile list. The first switch to global rewrites the group from
    // "Proxy" to "GLOBAL" and gives 1; the repeat and the switch to direct must leave it at 1.
    int stored = 0;
    const Subscription counting = p->profilesProvider().listen([&](const auto &, const auto &) { ++stored; });
    app.changeMode(Mode::global);
    EXPECT_EQ(gs.config().patchClashConfig.mode, Mode::global);
    EXPECT_EQ(gs.config().currentProfile()->currentGroupName, QStringLiteral("GLOBAL"));
    app.changeMode(Mode::global);
    EXPECT_EQ(stored, 1);
    // Leaving global mode does not bring the earlier group back.
    app.changeMode(Mode::direct);
    EXPECT_EQ(gs.config().currentProfile()->currentGroupName, QStringLiteral("GLOBAL"));
    EXPECT_EQ(stored, 1);
}

TEST_F(Operations, TheSystemProxyFollowsTheRunningProxyAndTheSetting) {
    QList<ProxyState> calls;
    SystemProxyReaction reaction(*p, [&](const ProxyState &s) { calls << s; });
    ASSERT_EQ(calls.size(), 1); // the first run at once
    EXPECT_FALSE(calls[0].isStart);

    AppController app(collaborators());
    // Turning the setting off and on while stopped never turns it on.
    app.toggleSystemProxy();
    // The second toggle restores the setting, which has to be on again for the running checks
    // below.
    app.toggleSystemProxy();
    for (const ProxyState &s : calls)
        EXPECT_FALSE(s.isStart && s.systemProxy);

    calls.clear();
    // A run time of 0 already counts as running: having a value matters, not its size.
    p->runTimeProvider().setValue(0);
    p->runTimeProvider().setValue(1000); // a running clock changes nothing
    ASSERT_EQ(calls.size(), 1);
    EXPECT_TRUE(calls[0].isStart && calls[0].systemProxy);
    EXPECT_EQ(calls[0].port, 7890);

    ClashConfig c = p->patchClashConfigProvider().state();
    // A new port while running has to reach the system proxy as well, hence a second call.
    c.mixedPort = 7899;
    p->patchClashConfigProvider().setValue(c);
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[1].port, 7899);
}

TEST_F(Operations, ExitClearsTheSystemProxyFirstAndEndsWhateverTheStepsDo) {
    struct Case {
        const char *name;
        std::function<QCoro::Task<bool>()> save;
        // Zero means that no earliest time is checked; the exit must still come before the final
        // advance ends.
        Clock::Duration exitsAfter;
    };
    const Case cases[] = {
        {"save fails",
         []() -> QCoro::Task<bool> {
             // The co_return after the throw makes this lambda a coroutine, so the exception
             // arrives when the task is awaited and not at the call itself.
             throw std::runtime_error("disk full");
             co_return true;
         },
         0ms},
        {"save refused", []() -> QCoro::Task<bool> { co_return false; }, 0ms},
        {"save hangs",
         [this]() -> QCoro::Task<bool> {
             co_await clock.sleep(3600s);
             co_return true;
         },
         ExitSequence::exitLimit},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        events.clear();
        exits.clear();
        auto c = collaborators();
        c.savePreferences = [&, save = k.save]() -> QCoro::Task<bool> {
            events << "save";
            co_return co_await save();
        };
        c.platform.clearSystemProxy = [&]() -> QCoro::Task<bool> {
            events << "system proxy off";
            co_return true;
        };
        AppController app(c);
        app.handleExit();
        app.handleExit(); // a second request changes nothing
        // Nothing has advanced the clock yet, so clearing must begin within handleExit itself. The
        // assertion also guards first() against an empty list.
        ASSERT_FALSE(events.isEmpty());
        EXPECT_EQ(events.first(), "system proxy off");
        if (k.exitsAfter > 0ms) {
            // Stops one step short of the limit, where a hanging save must not have led to an exit
            // yet.
            advance(k.exitsAfter - 100ms);
            EXPECT_TRUE(exits.empty());
        }
        advance(ExitSequence::exitLimit + 1s);
        EXPECT_EQ(exits, std::vector<int>{0});
        // Neither the second request nor the hard stop repeats a clearing that has succeeded.
        EXPECT_EQ(events.count("system proxy off"), 1);
    }
}

TEST_F(Operations, ClosingTheWindowHidesItOnlyWhereATrayCanBringItBack) {
    struct Case {
        const char *name;
        bool backBlock, minimizeOnExit, tray;
        // The answer to the quit question; none: nobody is there to ask.
        std::optional<bool> quit;
        QStringList events;
        std::vector<int> exits;
    };
    // The tray row carries a quit answer although nobody should ask for it: a question would add
    // "asked" to the events and fail the exact comparison.
    const Case cases[] = {
        {"back blocked", true, true, true, std::nullopt, {}, {}},
        {"minimised to the tray", false, true, true, true, {"save", "hide"}, {}},
        {"no tray: the user quits", false, true, false, true, {"asked", "system proxy off", "save"}, {0}},
        {"no tray: the user stays", false, true, false, false, {"asked"}, {}},
        {"no tray, nobody to ask", false, true, false, std::nullopt, {"system proxy off", "save"}, {0}},
        {"exit asked for", false, false, true, true, {"system proxy off", "save"}, {0}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        events.clear();
        exits.clear();
        // The providers outlive a row, so both settings are written every time; otherwise the
        // first row's block would carry over.
        p->backBlockProvider().setValue(k.backBlock);
        AppSettingProps settings = p->appSettingProvider().state();
        settings.minimizeOnExit = k.minimizeOnExit;
        p->appSettingProvider().setValue(settings);
        auto c = collaborators();
        c.trayAvailable = [tray = k.tray] { return tray; };
        // Without an answer the callback stays as the fixture left it, and the expected result is
        // an exit without a question.
        if (k.quit)
            c.confirmQuitWithoutTray = [this, quit = *k.quit]() -> QCoro::Task<bool> {
                events << "asked";
                co_return quit;
            };
        c.hideWindow = [&] { events << "hide"; };
        c.savePreferences = [&]() -> QCoro::Task<bool> {
            events << "save";
            co_return true;
        };
        c.platform.clearSystemProxy = [&]() -> QCoro::Task<bool> {
            events << "system proxy off";
            co_return true;
        };
        AppController app(c);
        app.handleCloseRequest();
        // Runs past the exit limit even in rows that expect no exit, so a late one would be
        // caught.
        advance(ExitSequence::exitLimit + 1s);
        EXPECT_EQ(events, k.events);
        EXPECT_EQ(exits, k.exits);
    }
}

TEST_F(Operations, TheHardStopClearsASystemProxyTheFirstAttemptMissed) {
    int attempts = 0;
    auto c = collaborators();
    c.platform.clearSystemProxy = [&]() -> QCoro::Task<bool> {
        // The first attempt hangs past its step limit.
        if (++attempts == 1)
            co_await clock.sleep(3600s);
        co_return true;
    };
    // Saving hangs too, so the exit has to come from the time limit and not from the steps
    // finishing.
    c.savePreferences = [this]() -> QCoro::Task<bool> {
        co_await clock.sleep(3600s);
        co_return true;
    };
    AppController app(c);
    app.handleExit();
    advance(ExitSequence::exitLimit + 1s);
    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(exits, std::vector<int>{0});
}

TEST_F(Operations, AStartRecordsTheDisclaimerAsAccepted) {
    AppSettingProps settings = p->appSettingProvider().state();
    // Starts from false, so a true value at the end must come from init.
    settings.disclaimerAccepted = false;
    p->appSettingProvider().setValue(settings);
    auto c = collaborators();
    c.preload = []() -> QCoro::Task<QString> { co_return QStringLiteral("no core here"); };
    AppController app(c);
    bool done = false;
    // The controller and flag are passed as parameters because the temporary lambda is gone once
    // the coroutine suspends, and captures would go with it. Catching the exception lets the flag
    // be set after a failure too.
    [](AppController &a, bool &d) -> QCoro::Task<> {
        try {
            co_await a.init(10);
        } catch (const std::exception &) {
        }
        d = true;
    }(app, done);
    for (int i = 0; i < 4000 && !done; ++i) {
        test::waitUntil([] { return false; }, 1);
        clock.advance(100ms);
    }
    ASSERT_TRUE(done);
    EXPECT_TRUE(gs.config().appSetting.disclaimerAccepted) << "even when the core then fails";
    const AppSettingProps after = gs.config().appSetting;
    // Changing the one field in the earlier snapshot and comparing whole structs shows that no
    // other setting moved.
    settings.disclaimerAccepted = true;
    EXPECT_EQ(after, settings) << "that field alone";
}

TEST_F(Operations, OverlappingConnectionsStartOneCore) {
    int starts = 0;
    auto c = collaborators();
    c.preload = [&]() -> QCoro::Task<QString> {
        ++starts;
        // The sleep keeps the first connection open while the second arrives. Both must finish,
        // yet the start is counted once.
        co_await clock.sleep(2s);
        co_return QString();
    };
    AppController app(c);
    int done = 0;
    auto connect = [](AppController &a, int &d) -> QCoro::Task<> {
        co_await a.connectCore();
        ++d;
    };
    connect(app, done);
    connect(app, done);
    advance(5s);
    EXPECT_EQ(done, 2);
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(p->coreStatusProvider().state(), CoreStatus::connected);
}

} // namespace
