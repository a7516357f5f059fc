// The controller against the real core: a subscription served on loopback
// is downloaded and applied, the mixed port carries requests to a local
// server, proxy and mode changes reach the traffic, and the headless entry
// does the same from a stored configuration.

#include "core/core_event_manager.h"
#include "profiles/real_core.h"
#include "state/app_controller.h"
#include "state/app_controller_setup.h"
#include "state/app_path.h"
#include "state/controller_secret.h"
#include "state/debouncer.h"
#include "state/global_state.h"
#include "state/preferences.h"
#include "state/profiles/config_generation.h"
#include "state/profiles/profile_download.h"
#include "state/profiles/profile_store.h"
#include "state/providers/provider_container.h"
#include "state/providers/watchers.h"
#include "support/fake_core.h"
#include "support/no_panel.h"
#include "support/peer_process.h"
#include "support/private_desktop.h"
#include "support/quiet_platform.h"
#include "support/run_task.h"

#include <QFile>
#include <QHttpServer>
#include <QHttpServerResponse>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

using namespace kerravo;
using nlohmann::json;

namespace {

// A local server with the routes a test gives it, on a port of its own.
struct LocalServer {
    QHttpServer http;
    QTcpServer tcp;
    quint16 port = 0;
    LocalServer() {
        // Port 0 lets the system pick a free port. Listening comes first, so the port is known
        // before the routes are bound and the HTTP server gets a socket that already listens.
        tcp.listen(QHostAddress::LocalHost, 0);
        port = tcp.serverPort();
    }
    // Kept apart from the constructor so that a derived server can add its routes before requests
    // are taken.
    void bind() { http.bind(&tcp); }
    QString url(const QString &path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path);
    }
};

// The subscription: a selector that starts on DIRECT, two nodes nobody
// answers for, every request through the selector.
QByteArray subscription() {
    // Both nodes use the same closed port: the one arg call fills both %1 marks. A connection to
    // it is refused at once, so a dead node fails without a long wait.
    return QStringLiteral("proxies:\n"
                          "  - {name: dead-a, type: http, server: 127.0.0.1, port: %1}\n"
                          "  - {name: dead-b, type: socks5, server: 127.0.0.1, port: %1}\n"
                          "proxy-groups:\n"
                          "  - {name: Proxy, type: select, proxies: [DIRECT, dead-a, dead-b]}\n"
                          "rules:\n"
                          "  - MATCH,Proxy\n")
        .arg(test::closedPort())
        .toUtf8();
}

struct Origin : LocalServer {
    Origin() {
        http.route("/hello", [] { return QHttpServerResponse("text/plain", "hello from the origin"); });
        bind();
    }
};

struct SubscriptionServer : LocalServer {
    SubscriptionServer() {
        // The text is built anew for each request, with a closed port looked up at that moment.
        http.route("/sub", [] { return QHttpServerResponse("text/yaml", subscription()); });
        bind();
    }
};

Profile profileOf(const QString &url) {
    Profile profile;
    // A fixed id will do, since each test has a folder of its own. The id also decides the path of
    // the stored profile file.
    profile.id = QStringLiteral("1700000000001");
    profile.label = QStringLiteral("loopback");
    profile.url = url;
    return profile;
}

// Builds the application's object graph around a real core process. SetUp makes the parts that
// need no configuration, and a test then calls useConfig for the providers, the controller and the
// watchers. The fields are declared so that what others point to comes first: the paths before the
// preferences, the debouncer and preferences before the global state.
struct ControllerEndToEnd : ::testing::Test {
    QTemporaryDir root;
    AppPath paths{AppPath::Locations{root.path(), root.path(), root.path()}};
    Origin origin;
    SubscriptionServer subscriptionServer;
    std::unique_ptr<CoreService> service;
    std::unique_ptr<CoreController> core;
    std::unique_ptr<ProfileStore> store;
    std::unique_ptr<ConfigGenerator> generator;
    Debouncer debouncer;
    Preferences preferences{paths.sharedPreferencesPath()};
    GlobalState gs{preferences, nullptr, &debouncer};
    std::unique_ptr<ProviderContainer> providers;
    std::unique_ptr<AppController> app;
    std::unique_ptr<SettingsWatcher> watchers;
    std::vector<int> exits;
    QStringList messages;
    // Whether the core's events reach the watchers, as in the application.
    bool coreEvents = false;

    void SetUp() override {
        CoreServiceOptions s = test::isolatedServiceOptions();
        s.corePath = test::PeerProcess::binPath(QStringLiteral("KerravoCore"));
        // The flag is read when an event arrives, so a test can switch it on after SetUp. With it
        // off, events stay out of the event manager, which is shared by the whole process.
        s.onEvent = [this](const CoreEvent &event) {
            if (coreEvents)
                CoreEventManager::instance().add(event);
        };
        // From here on each object takes a plain pointer to an earlier one: the service goes to
        // the core controller, that one to the store, and the store to the generator. The order
        // cannot be changed.
        service = std::make_unique<CoreService>(s);
        CoreControllerOptions c;
        c.service = service.get();
        c.homeDir = [this] { return paths.homeDirPath(); };
        c.skipMissingGeoAssets = true;
        c.console = [](const QString &) {};
        core = std::make_unique<CoreController>(c);
        ProfileStoreOptions so;
        so.paths = &paths;
        so.core = core.get();
        so.console = [](const QString &) {};
        so.warn = [](const QString &) {};
        store = std::make_unique<ProfileStore>(so);
        ConfigGeneratorOptions g{.controllerSecret = [] { return controllerSecret(); }};
        g.store = store.get();
        g.paths = &paths;
        generator = std::make_unique<ConfigGenerator>(g);
        gs.setAppState(AppState{});
    }

    void TearDown() override {
        // The watchers call the controller through their seams, so they go first, and the
        // controller goes before the core it uses. The core is shut down while the event loop can
        // still run its task.
        watchers.reset();
        app.reset();
        if (core)
            test::runTask(core->destroy(), 10000);
    }

    // Call this once at the start of a test, since app, providers and watchers are null before it.
    // The configuration is set first because the providers are built over the global state, and
    // the watchers come last because their seams reach into app.
    void useConfig(Config config, std::function<void(AppControllerCollaborators &)> adjust = {}) {
        gs.setConfig(std::move(config));
        providers = std::make_unique<ProviderContainer>(gs);
        AppControllerCollaborators c{.platform = test::quietPlatform()};
        c.core = core.get();
        c.debouncer = &debouncer;
        c.rootMounted = [] { return true; };
        c.showAppMessage = [this](const QString &m) { messages << m; };
        c.exitProcess = [this](int code) { exits.push_back(code); };
        c.savePreferences = [this]() -> QCoro::Task<bool> { co_return co_await gs.savePreferences(); };
        connectControllerServices(c,
                                  AppControllerServices{*providers, *store, *generator, test::keepProfile});
        // Runs after the services have been connected, so a replacement made by a test is the one
        // the controller gets.
        if (adjust)
            adjust(c);
        app = std::make_unique<AppController>(std::move(c));
        // The seams look up app when they are called and not when they are made. The two empty
        // ones drop their requests in these tests.
        WatcherSeams seams{
            .savePreferencesDebounce = [this] { gs.savePreferencesDebounce(); },
            .updateGroupsDebounce = [this] { app->updateGroupsDebounce(); },
            .applyProfile = [this] { app->applyProfile(false); },
            .updateClashConfigDebounce = [this] { app->updateClashConfigDebounce(); },
            .setupClashConfigDebounce = [] {},
            .coreLost = [this] { app->coreLost(); },
            .startCheckDebounce = [] {},
            .setCoreLogs =
                [this](bool open) {
                    if (open)
                        core->startLog();
                    else
                        core->stopLog();
                },
            .coreController = core.get(),
        };
        watchers = std::make_unique<SettingsWatcher>(*providers, seams);
    }

    // Returns a copy, which stays valid when the provider's list is replaced by the next update.
    std::optional<Group> group(const QString &name) const {
        for (const Group &g : providers->groupsProvider().state())
            if (g.name == name)
                return g;
        return std::nullopt;
    }
};

TEST_F(ControllerEndToEnd, ApplyStartChangeProxyAndModeStopAndExitAgainstTheRealCore) {
    useConfig(Config{});
    test::runTask(app->connectCore(), 40000);
    ASSERT_EQ(providers->coreStatusProvider().state(), CoreStatus::connected);
    const auto initialised = test::runCatching(app->initCore(10), 60000);
    ASSERT_TRUE(initialised.value) << initialised.error.toStdString();

    // The subscription, downloaded from loopback into the store (the core
    // checks it), becomes the current profile: the profile is applied.
    SubscriptionDownloader downloader;
    ProfileUpdaterOptions u{.panel = test::noPanel()};
    u.store = store.get();
    u.downloader = &downloader;
    u.console = [](const QString &) {};
    ProfileUpdater updater(u);
    const auto downloaded =
        test::runCatching(updater.update(profileOf(subscriptionServer.url("/sub"))), 30000);
    ASSERT_TRUE(downloaded.value) << downloaded.error.toStdString();
    // The list is set before the id, so the id already names a known profile when the watchers
    // react to it.
    providers->profilesProvider().setValue(QList<Profile>{*downloaded.value});
    providers->currentProfileIdProvider().setValue(downloaded.value->id);
    // The change of id is applied through the watchers and the event loop, so the arrival of the
    // group shows that the core has taken the profile.
    ASSERT_TRUE(test::waitUntil([&] { return group(QStringLiteral("Proxy")).has_value(); }, 30000));
    test::waitUntil([&] { return !providers->loadingProvider().state(); }, 30000);

    // Applied: config.json is the compact document, the groups came back.
    const QByteArray written = [&] {
        QFile f(paths.configFilePath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    ASSERT_FALSE(written.isEmpty());
    EXPECT_FALSE(written.contains('\n'));
    EXPECT_TRUE(json::parse(written.toStdString()).contains("proxy-groups"));
    ASSERT_TRUE(group(QStringLiteral("Proxy")));
    EXPECT_EQ(group(QStringLiteral("Proxy"))->now, QStringLiteral("DIRECT"));
    // The subscription defines no such group; the core adds it on its own.
    ASSERT_TRUE(group(QStringLiteral("GLOBAL")));
    EXPECT_TRUE(app->lastAppliedTime().has_value());

    // Started on a mixed port of its own; it carries a request.
    quint16 port = 0;
    // Another process may hold a candidate port, in which case the start leaves the controller
    // stopped and the next candidate is tried, six at the most.
    for (int attempt = 0; attempt < 6 && !app->isStarted(); ++attempt) {
        port = test::mixedPortCandidate(0, attempt);
        // The whole state is copied and just the port is changed, so the other settings keep their
        // values.
        ClashConfig patch = providers->patchClashConfigProvider().state();
        patch.mixedPort = port;
        providers->patchClashConfigProvider().setValue(patch);
        // The port reaches the core through the core update.
        test::waitUntil([&] { return !debouncer.isPending(FunctionTag::updateClashConfig); }, 5000);
        // The start has to come after the core update, or the core would still have the port of
        // the attempt before.
        test::waitUntil([&] { return !providers->loadingProvider().state(); }, 10000);
        test::runTask(app->updateStatus(true), 20000);
    }
    ASSERT_TRUE(app->isStarted());
    auto [code, body] = test::curlThrough(port, origin.url("/hello"));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(body, "hello from the origin");

    // Two choices within the debounce: only the second reaches the core.
    app->changeProxyDebounce(QStringLiteral("GLOBAL"), QStringLiteral("dead-b"));
    app->changeProxyDebounce(QStringLiteral("Proxy"), QStringLiteral("dead-a"));
    ASSERT_TRUE(test::waitUntil(
        [&] { return group(QStringLiteral("Proxy")) && group(QStringLiteral("Proxy"))->now == "dead-a"; },
        15000));
    EXPECT_NE(group(QStringLiteral("GLOBAL"))->now, QStringLiteral("dead-b"));
    // The selector now leads to a node on a closed port. The body is compared and not the exit
    // code, since a proxy can answer with an error page of its own.
    EXPECT_NE(test::curlThrough(port, origin.url("/hello")).second, "hello from the origin");

    // Direct mode carries the request again, whatever the selector says.
    app->changeMode(Mode::direct);
    EXPECT_TRUE(test::waitUntil(
        [&] { return test::curlThrough(port, origin.url("/hello")).second == "hello from the origin"; },
        15000));

    // Stopped: nothing listens on the mixed port.
    test::runTask(app->updateStatus(false), 20000);
    EXPECT_FALSE(app->isStarted());
    EXPECT_EQ(test::curlThrough(port, origin.url("/hello")).first, 7); // could not connect

    // The exit callback of this fixture records the code and returns, so the test process goes on
    // and can check what was saved.
    test::runTask(app->handleExit(), 20000);
    EXPECT_EQ(exits, std::vector<int>{0});
    // The exit saved the configuration with the last mode.
    EXPECT_EQ(preferences.getConfig().value->patchClashConfig.mode, Mode::direct);
}

// A core that dies while the proxy runs: the run ends at once, so the system
// proxy is cleared and the dashboard's switch reads off, and the user is told
// why, rather than everything reading as running over a closed port.
TEST_F(ControllerEndToEnd, ACoreThatDiesWhileRunningEndsTheRunAndClearsTheSystemProxy) {
    // Set before the core starts, so that the events of the whole run reach the watchers.
    coreEvents = true;
    useConfig(Config{});
    std::vector<bool> systemProxy;
    // Needs the providers, so it follows useConfig. As a local it is gone before the fixture takes
    // them down.
    SystemProxyReaction reaction(*providers, [&](const ProxyState &s) { systemProxy.push_back(s.isStart); });
    test::runTask(app->connectCore(), 40000);
    ASSERT_EQ(providers->coreStatusProvider().state(), CoreStatus::connected);
    const auto initialised = test::runCatching(app->initCore(10), 60000);
    ASSERT_TRUE(initialised.value) << initialised.error.toStdString();
    quint16 port = 0;
    for (int attempt = 0; attempt < 6 && !app->isStarted(); ++attempt) {
        port = test::mixedPortCandidate(0, attempt);
        ClashConfig patch = providers->patchClashConfigProvider().state();
        patch.mixedPort = port;
        providers->patchClashConfigProvider().setValue(patch);
        test::waitUntil([&] { return !debouncer.isPending(FunctionTag::updateClashConfig); }, 5000);
        test::waitUntil([&] { return !providers->loadingProvider().state(); }, 10000);
        test::runTask(app->updateStatus(true), 20000);
    }
    ASSERT_TRUE(app->isStarted());
    // The run time, which the switch and the system proxy read, comes with the first tick.
    ASSERT_TRUE(test::waitUntil([&] { return providers->isStartProvider().state(); }, 5000));
    ASSERT_FALSE(systemProxy.empty());
    EXPECT_TRUE(systemProxy.back());

    const qint64 pid = service->coreProcessId();
    // This has to stop the test: kill with a pid of 0 would signal the test's own process group,
    // and with -1 every process it may signal.
    ASSERT_GT(pid, 0);
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    // SIGKILL cannot be caught, so the core has no chance to report its end and the loss must be
    // noticed from outside.
    ASSERT_TRUE(test::waitUntil(
        [&] { return providers->coreStatusProvider().state() == CoreStatus::disconnected; }, 20000));
    // No further waiting from here: once the status reads disconnected, the run, its time and the
    // system proxy must already have been reset.
    EXPECT_FALSE(app->isStarted());
    EXPECT_FALSE(providers->isStartProvider().state()) << "the switch reads off";
    EXPECT_FALSE(providers->runTimeProvider().state().has_value());
    EXPECT_FALSE(systemProxy.back()) << "the system proxy no longer points at the dead port";
    // The loss of a core can be noticed in more than one way, so the count checks that the user is
    // told exactly once.
    EXPECT_EQ(messages.count(QStringLiteral(
                  "The core stopped unexpectedly: acceleration is off and the system proxy is cleared.")),
              1)
        << messages.join('\n').toStdString();
}

TEST_F(ControllerEndToEnd, TheControllerSwitchedOnWhileRunningOpensWithTheSecretFromTheSecretStore) {
    QMap<QString, QString> secrets;
    ControllerSecretAccess access;
    // Key and value are taken by copy, so they live in the coroutine frame for as long as the task
    // runs. The map is held by reference and has to outlive the access.
    access.read = [&secrets](QString key) -> QCoro::Task<std::optional<QString>> {
        if (!secrets.contains(key))
            co_return std::nullopt;
        co_return secrets.value(key);
    };
    access.write = [&secrets](QString key, QString value) -> QCoro::Task<bool> {
        secrets.insert(key, value);
        co_return true;
    };
    setControllerSecretAccess(access);
    useConfig(Config{});
    test::runTask(app->connectCore(), 40000);
    ASSERT_EQ(providers->coreStatusProvider().state(), CoreStatus::connected);
    // Returns the HTTP status as text, since the body is thrown away and curl prints just the
    // code. Without a connection curl prints "000".
    const auto version = [](const QString &auth) {
        QProcess curl;
        QStringList args{"-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "5"};
        if (!auth.isEmpty())
            args += QStringList{"-H", "Authorization: Bearer " + auth};
        curl.start(QStringLiteral("curl"), args + QStringList{"http://127.0.0.1:9090/version"});
        test::waitUntil([&] { return curl.state() == QProcess::NotRunning; }, 10000);
        return QString::fromLatin1(curl.readAllStandardOutput());
    };
    {
        // The controller's port is fixed, so a taken one skips the test. The probe closes at the
        // end of this block and leaves the port free for the core.
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 9090))
            GTEST_SKIP() << "127.0.0.1:9090 is taken";
    }

    // The General page's switch, while the core runs: the link's update opens it.
    ClashConfig patch = providers->patchClashConfigProvider().state();
    patch.externalController = ExternalControllerStatus::open;
    providers->patchClashConfigProvider().setValue(patch);
    // A 401 shows two things at once: the port is open, and it refuses a request without the
    // secret.
    ASSERT_TRUE(test::waitUntil([&] { return version(QString()) == "401"; }, 15000));
    // The map was empty at the start, so this secret was created and written while the controller
    // was being opened.
    const QString secret = secrets.value(QString::fromLatin1(controllerSecretKey));
    ASSERT_EQ(secret.size(), 64);
    EXPECT_EQ(version(secret), "200");
    EXPECT_EQ(version("wrong"), "401");

    // Off again: nothing listens.
    patch.externalController = ExternalControllerStatus::close;
    // The same patch is used again, so this update differs from the last one in the controller's
    // status alone.
    providers->patchClashConfigProvider().setValue(patch);
    EXPECT_TRUE(test::waitUntil([&] { return version(secret) == "000"; }, 15000));
    // The access is not part of the fixture and refers to the local map, so it is taken out before
    // the map goes.
    setControllerSecretAccess({});
}

// The dashboard's TUN switch where the helper cannot be had: the switch goes
// back off, the user is told why once, and nothing asks again.
TEST_F(ControllerEndToEnd, ARefusedTunSwitchGoesBackOffAndSaysWhyOnce) {
    int asked = 0;
    // The refusal is put in through the adjust hook: each request for rights is counted and
    // answered with an error, and the reason is the text that the message later quotes in
    // brackets.
    useConfig(Config{}, [&asked](AppControllerCollaborators &c) {
        c.platform.requestAdmin = [&asked]() -> QCoro::Task<AuthorizeResult> {
            ++asked;
            co_return AuthorizeResult::error;
        };
        c.platform.tunRefusalReason = [] { return QStringLiteral("no polkit service runs"); };
    });
    test::runTask(app->connectCore(), 40000);
    ASSERT_EQ(providers->coreStatusProvider().state(), CoreStatus::connected);

    app->toggleTun();
    ASSERT_TRUE(test::waitUntil(
        [&] {
            // TUN is off before the switch too, so the count comes first: without it the wait
            // could end before anything had happened. The pending and loading checks let follow-up
            // work finish, so a second request would be counted by the time the wait ends.
            return asked > 0 && !providers->patchClashConfigProvider().state().tun.enable &&
                   !debouncer.isPending(FunctionTag::updateClashConfig) &&
                   !debouncer.isPending(FunctionTag::setupClashConfig) &&
                   !providers->loadingProvider().state();
        },
        30000));
    // The setting and the state in use are separate values. The wait has checked the setting, and
    // this checks the other.
    EXPECT_FALSE(providers->realTunEnableProvider().state());
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(messages.count(QStringLiteral("TUN needs the helper service, which is not available (no polkit "
                                            "service runs): the profile was applied with TUN off.")),
              1)
        << messages.join('\n').toStdString();
    // The stored configuration says off too, so the next start asks nothing.
    EXPECT_FALSE(gs.config().patchClashConfig.tun.enable);
}

TEST_F(ControllerEndToEnd, TheHeadlessEntryRunsTheStoredConfigurationWithTunOffUntilSigterm) {
    QTemporaryDir home;
    const QString dataHome = home.filePath(QStringLiteral("data"));
    // Where the application keeps its files under these folders.
    const QString appHome = dataHome + QStringLiteral("/Kerravo");
    const AppPath storedPaths{
        AppPath::Locations{QString(), dataHome, home.filePath(QStringLiteral("downloads"))}};
    // The child process derives its folder from the environment and the test from these paths. If
    // the two differed, the child would start without the stored profile.
    ASSERT_EQ(storedPaths.homeDirPath(), appHome);

    // A profile stored by an earlier run, with TUN wished.
    const Profile profile = profileOf(subscriptionServer.url("/sub"));
    const QString profileFile = *storedPaths.profilePath(profile.id);
    // QFile does not create folders, so the one for the profile must exist before the file is
    // opened.
    QDir().mkpath(QFileInfo(profileFile).absolutePath());
    {
        // The block closes the file, which flushes it to disk before the child process reads it.
        QFile f(profileFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(subscription());
    }

    for (int attempt = 0; attempt < 6; ++attempt) {
        // The offset gives attempt numbers 11 to 16, apart from the 0 to 5 used by the tests
        // above.
        const quint16 port = test::mixedPortCandidate(0, attempt + 11);
        Config config;
        config.profiles = QList<Profile>{profile};
        config.currentProfileId = profile.id;
        config.patchClashConfig.mixedPort = port;
        // Stored as on, so that the off found in the generated file can come only from the
        // headless entry.
        config.patchClashConfig.tun.enable = true;
        {
            // Saved again for each attempt, since the child learns its port from the stored
            // configuration. The block ends before the child starts.
            Preferences stored(storedPaths.sharedPreferencesPath());
            ASSERT_TRUE(stored.saveConfig(config));
        }

        QProcess headless;
        // The stored configuration has the system proxy on: it switches a
        // settings file of this home, not the desktop's.
        QProcessEnvironment env = test::privateDesktopEnvironment(home.path());
        // Set after the private desktop's variables, so this data folder holds even if they bring
        // one of their own.
        env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
        headless.setProcessEnvironment(env);
        // One channel for both streams, so the search for a line does not depend on where it was
        // written.
        headless.setProcessChannelMode(QProcess::MergedChannels);
        headless.start(test::PeerProcess::binPath(QStringLiteral("kerravo")), {QStringLiteral("--headless")});
        QByteArray output;
        const QByteArray listening =
            QStringLiteral("[HEADLESS] mixed port listening at 127.0.0.1:%1").arg(port).toUtf8();
        test::waitUntil(
            [&] {
                // Reading drains the process buffer and a line can come in pieces, so the output
                // is collected and searched as a whole. The wait also ends when the process does,
                // which saves the full minute if the port is taken.
                output += headless.readAll();
                return output.contains(listening) || headless.state() == QProcess::NotRunning;
            },
            60000);
        if (!output.contains(listening)) {
            // The port was taken: the entry says so and ends; try another.
            test::waitUntil([&] { return headless.state() == QProcess::NotRunning; }, 10000);
            // Just this one reason leads to another attempt; an exit for a different cause fails
            // the test with its output.
            ASSERT_TRUE(output.contains("did not open the mixed port")) << output.toStdString();
            continue;
        }

        const auto [code, body] = test::curlThrough(port, origin.url("/hello"));
        EXPECT_EQ(code, 0);
        EXPECT_EQ(body, "hello from the origin");

        // The core was set up with TUN off; the stored wish is unchanged.
        QFile generated(QDir(appHome).filePath(QStringLiteral("config.json")));
        ASSERT_TRUE(generated.open(QIODevice::ReadOnly));
        // The two checks belong together: the core's file has TUN off, while the user's setting
        // still has it on for the next desktop start.
        EXPECT_EQ(json::parse(generated.readAll().toStdString())["tun"]["enable"], false);
        Preferences stored(storedPaths.sharedPreferencesPath());
        EXPECT_TRUE(stored.getConfig().value->patchClashConfig.tun.enable);

        ::kill(pid_t(headless.processId()), SIGTERM);
        // The process has to end by itself after SIGTERM. Dying from the signal would show as a
        // crash exit, which the check of the exit status tells apart from a normal end.
        ASSERT_TRUE(test::waitUntil([&] { return headless.state() == QProcess::NotRunning; }, 15000));
        // Picks up what was written between the last read and the end, where the closing line is.
        output += headless.readAll();
        EXPECT_EQ(headless.exitStatus(), QProcess::NormalExit) << output.toStdString();
        EXPECT_EQ(headless.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains("[HEADLESS] stopped"));
        // Exit code 7 means that the connection was refused, so the core went down with its parent
        // and left no listener behind.
        EXPECT_EQ(test::curlThrough(port, origin.url("/hello")).first, 7);
        return;
    }
    // Reached when all six candidates were taken, since a successful attempt returns from inside
    // the loop.
    FAIL() << "no mixed port could be opened";
}

} // namespace
