// The acceleration switch against the real panel and the real core, through
// the dashboard's application services: signed in, the subscription is
// imported and applied; a tap starts the proxy, whose mixed port carries a
// request to a local server; another tap stops it again.

#include "panel_sign_in.h"
#include "profiles/real_core.h"
#include "support/no_panel.h"
#include "support/panel_process.h"
#include "support/quiet_services.h"

#include "services/auth/auth_app_hooks.h"
#include "state/app_controller.h"
#include "state/app_controller_setup.h"
#include "state/controller_secret.h"
#include "state/debouncer.h"
#include "state/global_state.h"
#include "state/preferences.h"
#include "state/profiles/config_generation.h"
#include "state/profiles/profile_download.h"
#include "state/profiles/profile_import.h"
#include "state/providers/provider_container.h"
#include "state/providers/watchers.h"
#include "support/manual_clock.h"
#include "support/quiet_platform.h"
#include "ui/pages/account/account_services.h"
#include "ui/pages/account/account_session.h"
#include "ui/pages/dashboard/dashboard_page_state.h"

#include <QHttpServer>
#include <QHttpServerResponse>
#include <QTcpServer>

#include <gtest/gtest.h>

using namespace kerravo;
using namespace kerravo::test;
using namespace std::chrono_literals;

namespace {

// The process-wide paths (reached through the application's services) live
// in a folder of the test's own, set before anything asks for them.
const QTemporaryDir &processHome() {
    static QTemporaryDir dir;
    static const bool set = [] {
        qputenv("HOME", dir.path().toUtf8());
        qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toUtf8());
        qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());
        return true;
    }();
    (void)set;
    return dir;
}

struct Origin {
    QHttpServer http;
    QTcpServer tcp;
    Origin() {
        tcp.listen(QHostAddress::LocalHost, 0);
        http.route("/hello", [] { return QHttpServerResponse("text/plain", "hello from the origin"); });
        http.bind(&tcp);
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/hello").arg(tcp.serverPort()); }
};

} // namespace

TEST(DashboardSwitchEndToEnd, SignedInTheSwitchStartsTheCoreTheMixedPortCarriesARequestAndTheSwitchStopsIt) {
    processHome();
    PanelProcess panel;
    ASSERT_TRUE(panel.start(QStringLiteral("xboard"), demoPanelState()));
    Origin origin;
    QTemporaryDir root;
    AppPath paths{AppPath::Locations{root.path(), root.path(), root.path()}};
    CoreServiceOptions so = isolatedServiceOptions();
    so.corePath = PeerProcess::binPath(QStringLiteral("KerravoCore"));
    CoreService service(so);
    CoreControllerOptions co;
    co.service = &service;
    co.homeDir = [&] { return paths.homeDirPath(); };
    co.skipMissingGeoAssets = true;
    co.console = [](const QString &) {};
    CoreController core(co);
    ProfileStoreOptions po;
    po.paths = &paths;
    po.core = &core;
    po.console = [](const QString &) {};
    po.warn = [](const QString &) {};
    ProfileStore store(po);

    // The application's parts around the real core.
    Debouncer appDebouncer;
    Preferences preferences{paths.sharedPreferencesPath()};
    GlobalState gs{preferences, nullptr, &appDebouncer};
    gs.setAppState(AppState{});
    Config config;
    config.patchClashConfig.mixedPort = mixedPortCandidate(1, 0);
    // The delay checks ask the local panel, not the default public address.
    config.appSetting.testUrl = panel.baseUrl() + QStringLiteral("/generate_204");
    gs.setConfig(config);
    ProviderContainer providers(gs);
    ProviderContainer::setCurrent(&providers);
    ConfigGeneratorOptions g{.controllerSecret = [] { return controllerSecret(); }};
    g.store = &store;
    g.paths = &paths;
    ConfigGenerator generator(g);
    SubscriptionDownloader downloader;
    ProfileUpdaterOptions u{.panel = test::noPanel()};
    u.store = &store;
    u.downloader = &downloader;
    u.console = [](const QString &) {};
    ProfileUpdater updater(u);

    AppControllerCollaborators c{.platform = test::quietPlatform()};
    c.core = &core;
    c.debouncer = &appDebouncer;
    c.providers = &providers;
    c.rootMounted = [] { return true; };
    connectControllerServices(c, AppControllerServices{providers, store, generator, [&](Profile p) {
                                                           return updater.update(std::move(p));
                                                       }});
    AppController app(std::move(c));
    GlobalState::instance().setAppController(&app);
    WatcherSeams seams{
        .savePreferencesDebounce = [&] { providers.globalState().savePreferencesDebounce(); },
        .updateGroupsDebounce = [&] { app.updateGroupsDebounce(); },
        .applyProfile = [&] { app.applyProfile(false); },
        .updateClashConfigDebounce = [&] { app.updateClashConfigDebounce(); },
        .setupClashConfigDebounce = [] {},
        .coreLost = [&] { app.coreLost(); },
        .startCheckDebounce = [] {},
        .setCoreLogs =
            [&](bool open) {
                if (open)
                    core.startLog();
                else
                    core.stopLog();
            },
        .coreController = &core,
    };
    SettingsWatcher watchers(providers, seams);

    ProfileImporterHooks io;
    io.profiles = [&] { return providers.profilesProvider().state(); };
    io.setProfiles = [&](QList<Profile> list) { providers.profilesProvider().setValue(std::move(list)); };
    io.currentProfileId = [&] { return providers.currentProfileIdProvider().state(); };
    io.setCurrentProfileId = [&](const QString &id) { providers.currentProfileIdProvider().setValue(id); };
    io.applyProfile = [&](bool silence) { return app.applyProfile(silence); };
    io.applyProfileDebounce = [&](bool silence) { app.applyProfileDebounce(silence); };
    io.savePreferences = []() -> QCoro::Task<> { co_return; };
    io.setLoading = [&](bool on) { providers.loadingProvider().setValue(on); };
    io.update = [&](Profile p) { return updater.update(std::move(p)); };
    io.isPanelUrl = [&](const QUrl &url) { return updater.isPanelUrl(url); };
    ProfileImporter importer(ProfileImporterOptions{io, nullptr});

    runTask(app.connectCore(), 40000);
    ASSERT_EQ(providers.coreStatusProvider().state(), CoreStatus::connected);
    const auto initialised = runCatching(app.initCore(10), 60000);
    ASSERT_TRUE(initialised.value) << initialised.error.toStdString();
    // What the controller's start-up sequence ends with.
    providers.initProvider().setValue(true);

    // The sign-in against the panel, and the pages' session over it.
    ManualClock clock;
    PanelSignIn signIn(panel.baseUrl(), clock, applicationAuthHooks(providers, app, &importer, core));
    AccountBackend backend = signIn.backend();
    AccountSession account(backend);
    AccountServices accountServices = test::quiet<AccountServices>();
    accountServices.session = account;
    std::optional<AccountPageServices::Override> installed(std::in_place, &accountServices);

    // The holder's pauses pass on the manual clock, 100 ms for every 20 ms of real time.
    const auto until = [&](auto pred, int limitMs = 60000) { return waitAdvancing(clock, pred, limitMs); };

    ASSERT_EQ(runTask(signIn.loginDemo()), std::optional<bool>(true));
    ASSERT_TRUE(until([&] {
        return !providers.groupsProvider().state().isEmpty() && !account.state().isSyncing &&
               !providers.loadingProvider().state();
    }));

    // The switch over the application's services, on the test's clock.
    PanelParts parts;
    parts.session = &account;
    DashboardCollaborators collaborators =
        DashboardServices::application(parts, [](Profile) -> QCoro::Task<> {
            throw std::runtime_error("no profile download in this test");
        }).sw;
    Debouncer pageDebouncer{&clock};
    collaborators.clock = &clock;
    collaborators.debouncer = &pageDebouncer;
    QList<Snack> snacks;
    DashboardSwitch sw(collaborators, [&](const Snack &s) { snacks << s; });
    ASSERT_FALSE(sw.isRunning());

    quint16 port = 0;
    for (int attempt = 0; attempt < 6 && !app.isStarted(); ++attempt) {
        if (attempt > 0) {
            // The port was taken: the switch went back to stopped; another port.
            ASSERT_FALSE(sw.isRunning());
            ClashConfig patch = providers.patchClashConfigProvider().state();
            patch.mixedPort = mixedPortCandidate(1, attempt);
            providers.patchClashConfigProvider().setValue(patch);
            waitUntil([&] { return !appDebouncer.isPending(FunctionTag::updateClashConfig); }, 5000);
            waitUntil([&] { return !providers.loadingProvider().state(); }, 10000);
        }
        port = providers.patchClashConfigProvider().state().mixedPort;
        snacks.clear();
        sw.toggleProxy();
        EXPECT_TRUE(snacks.isEmpty()) << snacks.first().text.toStdString();
        // Flipped at once; the start goes out 300 ms after the tap.
        EXPECT_TRUE(sw.isRunning());
        until([&] { return app.isStarted() || !sw.isRunning(); }, 30000);
    }
    ASSERT_TRUE(app.isStarted());
    EXPECT_TRUE(sw.isRunning());
    const auto [code, body] = curlThrough(port, origin.url());
    EXPECT_EQ(code, 0);
    EXPECT_EQ(body, "hello from the origin");

    // Switched off: the proxy stops and nothing listens on the port any more.
    sw.toggleProxy();
    EXPECT_FALSE(sw.isRunning());
    ASSERT_TRUE(until([&] { return !app.isStarted(); }, 30000));
    EXPECT_FALSE(sw.isRunning());
    // The core closes the port once the stop reached it (curl 7: could not connect).
    EXPECT_TRUE(until([&] { return curlThrough(port, origin.url()).first == 7; }, 10000));

    sw.unmount();
    installed.reset();
    GlobalState::instance().setAppController(nullptr);
    ProviderContainer::setCurrent(nullptr);
    runTask(core.destroy(), 10000);
}
