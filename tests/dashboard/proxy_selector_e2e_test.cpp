// The node picker against the real core: a profile applied in the core, its
// groups in the providers, a node chosen in the picker, and the core's group
// now points at that node, recorded in the profile.

#include "profiles/real_core.h"

#include "state/app_controller.h"
#include "state/controller_secret.h"
#include "state/debouncer.h"
#include "state/global_state.h"
#include "state/groups_parser.h"
#include "state/preferences.h"
#include "state/profiles/config_generation.h"
#include "state/providers/provider_container.h"
#include "support/manual_clock.h"
#include "support/quiet_platform.h"
#include "ui/pages/dashboard/proxy_selector_state.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

using namespace kerravo;
using namespace kerravo::test;
using namespace std::chrono_literals;

namespace {

// Both nodes take the same port through %1. The group lists near first, and near is what the core
// starts on, so choosing far is a change that can be seen.
QByteArray subscription() {
    // Nodes nobody is asked to reach: choosing among them needs no traffic.
    const quint16 dead = 1;
    return QStringLiteral(R"(mixed-port: 7890
mode: rule
proxies:
  - {name: near, type: http, server: 127.0.0.1, port: %1}
  - {name: far, type: http, server: 127.0.0.1, port: %1}
proxy-groups:
  - {name: Proxy, type: select, proxies: [near, far]}
rules:
  - MATCH,Proxy
)")
        .arg(dead)
        .toUtf8();
}

} // namespace

TEST(ProxySelectorEndToEnd, ChoosingANodeSwitchesItInTheRealCore) {
    RealCore core;
    ASSERT_TRUE(core.start()) << core.console.join('\n').toStdString();

    Profile profile;
    profile.id = QStringLiteral("1");
    profile.label = QStringLiteral("Test");
    core.write(profile.id, subscription());
    Config config;
    config.profiles = {profile};
    config.currentProfileId = profile.id;

    ConfigGeneratorOptions g{.controllerSecret = [] { return controllerSecret(); }};
    g.store = core.store.get();
    g.paths = &core.paths;
    ConfigGenerator generator(g);
    // The order matters: the config is generated, the core is set up from it, and then its groups
    // are read. An empty string from setupConfig() is the expected answer; nullopt fails.
    ASSERT_TRUE(runTask(generator.genConfigFile(config, ClashConfig()), 20000));
    ASSERT_EQ(runTask(core.controller->setupConfig(SetupParams()), 20000), std::optional<QString>(QString()));
    const auto groups = runTask(
        core.controller->getGroups([](const json &report) { return parseGroups(report, GroupsInputs()); }),
        20000);
    ASSERT_TRUE(groups);

    QTemporaryDir dir;
    ManualClock clock;
    Debouncer debouncer{&clock};
    Preferences preferences{dir.filePath(QStringLiteral("shared_preferences.json"))};
    GlobalState gs{preferences, &clock, &debouncer};
    gs.setConfig(config);
    gs.setAppState(AppState{});
    ProviderContainer providers(gs, &clock);
    // The picker works from the core's own report, put into the providers by hand.
    providers.groupsProvider().setValue(*groups);

    AppControllerCollaborators c{.platform = test::quietPlatform()};
    c.core = core.controller.get();
    c.clock = &clock;
    // The controller's debouncer runs on the manual clock, so a delayed switch waits until the
    // test advances it.
    c.debouncer = &debouncer;
    c.providers = &providers;
    c.rootMounted = [] { return true; };
    connectToProviders(c, providers);
    AppController controller(c);

    ProxySelectorState picker(ProxySelectorCollaborators::of(controller, providers));
    picker.setInitialGroupName(QStringLiteral("Proxy"));
    picker.setUp();
    ASSERT_EQ(picker.tabs(), QStringList{QStringLiteral("Proxy")});
    ASSERT_EQ(picker.keptNames(), (QStringList{"near", "far"}));
    // Attached before the choice, since the signal is expected by the time selectNode() returns.
    QSignalSpy closed(&picker, &ProxySelectorState::closeRequested);

    picker.selectNode(QStringLiteral("far"));
    EXPECT_EQ(closed.size(), 1);
    EXPECT_EQ(providers.selectedMapProvider().state().value(QStringLiteral("Proxy")), QStringLiteral("far"));

    // The debounced switch reaches the core: its group now points at the node.
    const auto coreNow = [&] { return core.groupNow(QStringLiteral("Proxy")); };
    // The choice is already in the selected map, but the manual clock has not moved, so the core
    // still has the old node.
    EXPECT_EQ(coreNow(), QStringLiteral("near"));
    QDeadlineTimer deadline(30000);
    // The core answers in real time while the debounce counts manual time, so each turn does both:
    // 20 ms of event loop, then 100 ms on the clock. Ten turns give one manual second in about 200
    // ms. The deadline is real time and ends the loop if the switch does not come; the last check
    // then fails.
    while (coreNow() != QStringLiteral("far") && !deadline.hasExpired()) {
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
        clock.advance(100ms);
    }
    EXPECT_EQ(coreNow(), QStringLiteral("far"));
}
