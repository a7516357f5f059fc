// What the start-up installs beside the pages, acting on the running state:
// the application's own lines reach the logs page, a change of network
// re-chooses the addresses, and the desktop life cycle pauses and resumes the
// background work.

#include "app/running_reactions.h"
#include "core/core_event_manager.h"
#include "runtime/app_logger.h"
#include "runtime/log.h"
#include "services/panel/dynamic_base_url_service.h"
#include "services/panel/network_service.h"
#include "support/state_world.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace kerravo;

namespace {

// Drives a RunningReactions object with log lines, connectivity lists and life cycle states, and
// reads the outcome from providers, singletons and two counters. Running builds the providers from
// a StateWorld and passes callbacks that only count, plus a clock that moves by hand, so no test
// waits in real time. The usual path is an event sent in, advance() where the reaction is delayed,
// then a look at the state. NetworkService and DynamicBaseUrlService are process-wide, so a test
// first puts them into a known state.
struct Running {
    test::StateWorld world;
    int closed = 0;
    int signInResets = 0;
    QString localIp = QStringLiteral("192.0.2.7");
    // Declared last so that it is destroyed first: it holds pointers to the providers and the
    // clock in world, and its callbacks use the members above.
    std::unique_ptr<RunningReactions> reactions;

    Running() {
        ProviderContainer &p = world.makeProviders();
        // The callbacks capture this, so a Running must stay where it was built. localIp is read
        // at the time of the call, not copied here.
        RunningParts parts{.localIp = [this] { return localIp; }};
        parts.providers = &p;
        parts.closeConnections = [this] { ++closed; };
        parts.resetSignInAddress = [this] { ++signInResets; };
        parts.clock = &world.clock;
        reactions = std::make_unique<RunningReactions>(std::move(parts));
    }
    ProviderContainer &p() { return *world.providers; }
    // Moving the clock alone is not enough: the event loop has to turn once for posted work to
    // run.
    void advance(int ms) {
        world.clock.advance(std::chrono::milliseconds(ms));
        QCoreApplication::processEvents();
    }
};

TEST(RunningReactions, TheApplicationsOwnLinesReachTheLogsPageInOneBatch) {
    Running run;
    appLine(QStringLiteral("focus"));
    run.advance(50);
    appLine(QStringLiteral("[CONTROLLER] 配置 A 更新失败: refused"), LogLevel::warning);
    // The first line is 50 ms old here and the second has just been added. After 200 ms more, 250
    // ms in all, both must have arrived.
    EXPECT_TRUE(run.p().logsProvider().state().list().isEmpty());
    run.advance(200);
    const QList<Log> logs = run.p().logsProvider().state().list();
    ASSERT_EQ(logs.size(), 2);
    EXPECT_EQ(logs[0].payload, QStringLiteral("[APP] focus"));
    EXPECT_EQ(logs[0].logLevel, LogLevel::info);
    EXPECT_EQ(logs[1].logLevel, LogLevel::warning);

    // Once the reactions are gone, the lines go to the log file only.
    run.reactions.reset();
    EXPECT_FALSE(AppLogger::instance().hasSink());
}

TEST(RunningReactions, ANetworkChangeClosesConnectionsOffVpnAndChoosesTheAddressesAgain) {
    Running run;
    NetworkService &network = NetworkService::instance();
    DynamicBaseUrlService &panel = DynamicBaseUrlService::instance();
    // The starting list. Each case below differs from the list before it (wifi, ethernet, wifi
    // with vpn, wifi, none), because an equal list would trigger nothing.
    network.onConnectivityChanged({QStringLiteral("wifi")});
    run.p().localIpProvider().setValue(QStringLiteral("10.0.0.5"));

    struct Case {
        QStringList kinds;
        // How many times closeConnections is expected to run for this one change.
        bool tun;
        int closes;
    };
    const Case cases[] = {
        {{QStringLiteral("ethernet")}, false, 1},
        {{QStringLiteral("wifi"), QStringLiteral("vpn")}, false, 0},
        // The client's own TUN device counts as a VPN.
        {{QStringLiteral("wifi")}, true, 0},
        {{QStringLiteral("none")}, false, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kinds.join(QLatin1Char(',')).toStdString());
        run.p().realTunEnableProvider().setValue(c.tun);
        // Chosen anew in each round, since the change before has cleared it and a second clearing
        // could not be seen.
        panel.forceSwitchBaseUrl(QStringLiteral("https://panel.example"));
        // The counters run on through the cases, and the starting list may already have raised
        // them, so only differences are compared.
        const int before = run.closed;
        const int resetsBefore = run.signInResets;
        network.onConnectivityChanged(c.kinds);
        EXPECT_EQ(run.closed - before, c.closes);
        // The sign-in address is reset in all four cases; only the closing of connections depends
        // on the VPN.
        EXPECT_EQ(run.signInResets - resetsBefore, 1);
        EXPECT_FALSE(panel.currentBaseUrl());
        // The local address is detected again after 300 ms.
        EXPECT_FALSE(run.p().localIpProvider().state());
        run.advance(300);
        EXPECT_EQ(run.p().localIpProvider().state(), std::optional<QString>(run.localIp));
    }

    // The same list again is no change.
    panel.forceSwitchBaseUrl(QStringLiteral("https://panel.example"));
    network.onConnectivityChanged({QStringLiteral("none")});
    EXPECT_TRUE(panel.currentBaseUrl());
    run.reactions.reset();
    // A real change, from none to wifi. That the address survives shows that the clearing came
    // from the reactions, not from the address service itself.
    network.onConnectivityChanged({QStringLiteral("wifi")});
    EXPECT_TRUE(panel.currentBaseUrl());
}

TEST(RunningReactions, TheBackgroundPausesWhenHiddenAndResumesInFront) {
    Running run;
    GlobalState &gs = run.world.gs;
    gs.startTime = QDateTime::fromMSecsSinceEpoch(1);
    run.advance(1000);
    CoreEventManager &events = CoreEventManager::instance();
    // The run's periodic updates, queued and not yet running.
    gs.updateTasks().run(QList<UpdateTasks::Task>{[]() -> QCoro::Task<> { co_return; }});
    // Leaves the updates idle, so that a pending state after the resume below comes from the life
    // cycle event and not from run().
    gs.updateTasks().stop();

    run.reactions->onLifecycle(AppLifecycleState::resumed);
    EXPECT_TRUE(gs.updateTasks().isPending());
    EXPECT_FALSE(events.inBackground());

    run.reactions->onLifecycle(AppLifecycleState::hidden);
    EXPECT_FALSE(gs.updateTasks().isPending());
    EXPECT_TRUE(events.inBackground());

    // Chosen while hidden, so its absence after the next call shows that returning to the front
    // drops it.
    DynamicBaseUrlService::instance().forceSwitchBaseUrl(QStringLiteral("https://panel.example"));
    run.reactions->onLifecycle(AppLifecycleState::resumed);
    EXPECT_TRUE(gs.updateTasks().isPending());
    EXPECT_FALSE(events.inBackground());
    EXPECT_FALSE(DynamicBaseUrlService::instance().currentBaseUrl());

    // Inactive saves the preferences and stops nothing.
    Config changed;
    // The opposite of the default, so an untouched or freshly made configuration cannot pass for
    // the saved one.
    changed.appSetting.openLogs = !Config{}.appSetting.openLogs;
    gs.setConfig(changed);
    run.reactions->onLifecycle(AppLifecycleState::inactive);
    EXPECT_TRUE(gs.updateTasks().isPending());
    const std::optional<Config> saved = run.world.preferences.getConfig().value;
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->appSetting.openLogs, changed.appSetting.openLogs);
}

} // namespace
