#include "app/startup.h"

#include "app/app_init.h"
#include "app/headless.h"
#include "app/panel_graph.h"
#include "app/platform_startup.h"
#include "app/running_reactions.h"
#include "core/completion.h"
#include "core/core_controller.h"
#include "l10n/app_messages.h"
#include "platform/app_links.h"
#include "platform/app_window.h"
#include "platform/platform_services.h"
#include "platform/render_manager.h"
#include "platform/tray.h"
#include "platform/window_events.h"
#include "runtime/log.h"
#include "runtime/timer_coordinator.h"
#include "services/auth/auth_service.h"
#include "services/panel/app_proxy.h"
#include "services/panel/dynamic_base_url_service.h"
#include "services/panel/http_client.h"
#include "services/panel/network_service.h"
#include "services/panel/request_clients.h"
#include "state/app_controller.h"
#include "state/app_controller_setup.h"
#include "state/app_path.h"
#include "state/controller_secret.h"
#include "state/global_state.h"
#include "state/preferences.h"
#include "state/profiles/config_generation.h"
#include "state/profiles/profile_download.h"
#include "state/profiles/profile_error.h"
#include "state/profiles/profile_import.h"
#include "state/profiles/profile_store.h"
#include "state/providers/network_detection.h"
#include "state/providers/provider_container.h"
#include "state/providers/watchers.h"
#include "ui/pages/settings/settings_services.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <cstdio>

namespace kerravo {

namespace {

void console(const char *line) {
    consoleLine(QString::fromUtf8(line));
}

QCoro::Task<bool> done(QCoro::Task<> task) {
    co_await std::move(task);
    co_return true;
}

// The in-app message overlay, once the window has one.
void notifyUser(const QString &text) {
    if (GlobalState::instance().hooks().notifyUser)
        GlobalState::instance().hooks().notifyUser(text);
}

QCoro::Task<> runAppInit() {
    co_await AppInit::application().run();
}

QCoro::Task<QString> findPanelAddress() {
    const DynamicBaseUrlService::BaseUrl found = co_await DynamicBaseUrlService::instance().getBaseUrl();
    if (found.url.isEmpty())
        throw ProfileError(found.error.isEmpty() ? QStringLiteral("no panel address") : found.error);
    co_return found.url;
}

QCoro::Task<QStringList> otherPanelAddresses(std::optional<QString> excluded) {
    co_return co_await DynamicBaseUrlService::instance().getUrlList(excluded.value_or(QString()));
}

// Subscriptions of the panel download from its address in use, fall back on
// its other addresses, and a confirmed panel link becomes the current profile.
PanelAddresses panelAddresses() {
    return PanelAddresses{
        .current = [] { return DynamicBaseUrlService::instance().currentBaseUrl(); },
        .getBaseUrl = findPanelAddress,
        .urlList = otherPanelAddresses,
        .forceSwitch = [](const QString &url) { DynamicBaseUrlService::instance().forceSwitchBaseUrl(url); },
        .isPanelHost =
            [](const QString &host) {
                const DynamicBaseUrlService &panel = DynamicBaseUrlService::instance();
                QStringList known = panel.loadCachedUrlList(true);
                known << panel.fixedBaseUrl();
                if (const std::optional<QString> &current = panel.currentBaseUrl())
                    known << *current;
                return std::any_of(known.cbegin(), known.cend(), [&host](const QString &url) {
                    const QString own = QUrl(url).host();
                    return !own.isEmpty() && own.compare(host, Qt::CaseInsensitive) == 0;
                });
            },
    };
}

} // namespace

struct AppStartup::Parts {
    CoreController core{[] {
        CoreControllerOptions o;
        o.homeDir = [] { return AppPath::instance().homeDirPath(); };
        // No geosite list is shipped: the core downloads it when its rules need it.
        o.skipMissingGeoAssets = true;
        return o;
    }()};
    ProfileStore store{[this] {
        ProfileStoreOptions o;
        o.core = &core;
        return o;
    }()};
    ConfigGenerator generator{[this] {
        ConfigGeneratorOptions o{.controllerSecret = [] { return controllerSecret(); }};
        o.store = &store;
        o.notifyUser = notifyUser;
        return o;
    }()};
    // Subscriptions of a panel served under the CA the panel's client trusts
    // (KERRAVO_PANEL_CA) download under it too.
    SubscriptionDownloader downloader{[] {
        DownloadOptions o;
        o.extraCaCertificates = TlsTrust::instance().certificates();
        return o;
    }()};
    ProfileUpdater updater{[this] {
        ProfileUpdaterOptions o{.panel = panelAddresses()};
        o.store = &store;
        o.downloader = &downloader;
        return o;
    }()};
    std::unique_ptr<ProviderContainer> providers;
    std::unique_ptr<AppController> controller;
    std::unique_ptr<ProfileImporter> importer;
    // The sign-in and the panel services every page family shares.
    std::unique_ptr<PanelGraph> panel;
    std::unique_ptr<SettingsWatcher> settings;
    std::unique_ptr<HotKeyWatcher> hotKeys;
    std::unique_ptr<SystemProxyReaction> systemProxy;
    std::unique_ptr<AutoLaunchReaction> autoLaunch;
    std::unique_ptr<HotKeyActionBinder> hotKeyBinder;
    std::unique_ptr<QtTrayFacility> trayFacility;
    std::unique_ptr<Tray> tray;
    Subscription trayFollows;
    std::unique_ptr<QtAppWindow> window;
    std::unique_ptr<WindowEventManager> windowEvents;
    std::unique_ptr<RunningReactions> reactions;
    QMetaObject::Connection handedOver;
    std::function<QCoro::Task<bool>(QString, QString)> confirm;
    // The stored profiles' ids the store clean-up keeps, once the core is set up.
    std::optional<QStringList> storeCleanupIds;
    ClockTimer autoUpdateTimer{Clock::instance()};
    int version = 10;

    static constexpr Clock::Duration autoUpdateInterval{20 * 60 * 1000};

    void armAutoUpdate() {
        autoUpdateTimer.startSingleShot(autoUpdateInterval, [this] {
            [](Parts *self) -> QCoro::Task<> {
                try {
                    co_await self->importer->autoUpdateProfiles();
                } catch (const std::exception &e) {
                    consoleLine(QStringLiteral("[Application] autoUpdateProfiles error: ") +
                                QString::fromUtf8(e.what()));
                }
                // Parts live until the process ends; the timer goes with them.
                self->armAutoUpdate();
            }(this);
        });
    }

    void showWindow() {
        if (window)
            window->show();
    }

    // SIGTERM/SIGINT end the process in order: system proxy off, save, core stopped.
    ExitSteps exitSteps(GlobalState &gs) {
        Parts &d = *this;
        ExitSteps steps;
        steps.save = [&gs]() -> QCoro::Task<> {
            return [](auto &gs) -> QCoro::Task<> { co_await gs.savePreferences(); }(gs);
        };
        steps.stopCore = [&d]() -> QCoro::Task<> {
            return [](auto &d) -> QCoro::Task<> {
                co_await d.core.destroy();
                co_await d.core.closeServerSocket();
            }(d);
        };
        return steps;
    }

    // The providers the window reads, and what the network check asks of them.
    void makeProviders(GlobalState &gs) {
        providers = std::make_unique<ProviderContainer>(gs);
        ProviderContainer::setCurrent(providers.get());
        ProviderContainer *p = providers.get();
        NetworkDetection::Collaborators detection;
        detection.isInit = [p] { return p->initProvider().state(); };
        detection.isStart = [p] { return p->isStartProvider().state(); };
        detection.lookup = [p]() -> QCoro::Task<NetworkDetection::Lookup> {
            return [](auto p) -> QCoro::Task<NetworkDetection::Lookup> {
                const bool running = p->isStartProvider().state();
                co_return co_await Request::instance().networkDetectionLookup(running);
            }(p);
        };
        NetworkDetection::instance().setCollaborators(std::move(detection));
    }

    // The controller over the platform's services, which it gives back for
    // the reactions.
    PlatformSeams makeController(GlobalState &gs) {
        Parts &d = *this;
        ProviderContainer *p = providers.get();
        AppControllerCollaborators c{.platform = platformSeams(DesktopProxy::follow)};
        c.core = &d.core;
        c.rootMounted = [] { return true; };
        c.showWindow = [&d] { d.showWindow(); };
        c.hideWindow = [&d] {
            if (d.window)
                d.window->hide();
        };
        // Hidden with no tray icon, the window could never be brought back.
        c.trayAvailable = [&d] { return d.trayFacility->available(); };
        c.confirmQuitWithoutTray = []() -> QCoro::Task<bool> {
            const auto ask = GlobalState::instance().hooks().askUser;
            if (!ask)
                co_return true;
            const AppMessages &m = appMessages();
            auto asking = ask(m.quitWithoutTray(), m.exit());
            const bool quit = co_await std::move(asking);
            co_return quit;
        };
        c.updateTray = [&d, p] {
            if (d.tray)
                d.tray->update(p->trayStateProvider().state());
        };
        c.showAppMessage = notifyUser;
        c.preferencesOpened = [] { return Preferences::instance().isInit(); };
        // An unreadable preferences file: the window asks whether to clear it,
        // and the client waits for the answer.
        c.confirmClearPreferences = [&d]() -> QCoro::Task<bool> {
            return [](auto &d) -> QCoro::Task<bool> {
                const AppMessages &m = appMessages();
                consoleLine(QStringLiteral(
                    "[MAIN] ⚠️ 偏好设置无法读取，询问是否清除 (cacheCorrupt)"));
                if (!d.confirm)
                    co_return false;
                const bool clear = co_await d.confirm(m.tip(), m.cacheCorrupt());
                co_return clear;
            }(d);
        };
        c.preferencesFile = AppPath::instance().sharedPreferencesPath();
        c.autoUpdateProfiles = [&d]() -> QCoro::Task<> {
            return [](auto &d) -> QCoro::Task<> {
                if (d.importer)
                    co_await d.importer->autoUpdateProfiles();
            }(d);
        };
        // The release check at start, when the application settings ask for it.
        c.autoCheckUpdate = [&d] {
            return runAutoUpdateCheck(SettingsServices::autoUpdateCheck(d.panel->parts()));
        };
        AppControllerServices services{
            *p, d.store, d.generator, [&d](Profile profile) { return d.updater.update(std::move(profile)); }};
        connectControllerServices(c, services);
        // The reactions feed the same platform services.
        PlatformSeams platform = c.platform;
        d.controller = std::make_unique<AppController>(std::move(c));
        gs.setAppController(d.controller.get());
        return platform;
    }

    // Subscription links and updates: the importer over the providers and the controller.
    void makeImporter(GlobalState &gs) {
        Parts &d = *this;
        ProviderContainer *p = providers.get();
        AppController *app = controller.get();
        ProfileImporterOptions io;
        io.hooks.profiles = [p] { return p->profilesProvider().state(); };
        io.hooks.setProfiles = [p](QList<Profile> list) { p->profilesProvider().setValue(std::move(list)); };
        io.hooks.currentProfileId = [p] { return p->currentProfileIdProvider().state(); };
        io.hooks.setCurrentProfileId = [p](const QString &id) { p->currentProfileIdProvider().setValue(id); };
        io.hooks.applyProfile = [app](bool silence) { return app->applyProfile(silence); };
        io.hooks.applyProfileDebounce = [app](bool silence) { app->applyProfileDebounce(silence); };
        io.hooks.savePreferences = [&gs]() -> QCoro::Task<> {
            return [](auto &gs) -> QCoro::Task<> { co_await gs.savePreferences(); }(gs);
        };
        io.hooks.setLoading = [p](bool on) { p->loadingProvider().setValue(on); };
        io.hooks.update = [&d](Profile profile) { return d.updater.update(std::move(profile)); };
        io.hooks.isPanelUrl = [&d](const QUrl &url) { return d.updater.isPanelUrl(url); };
        // A link opened from outside is added only once the user agrees.
        io.hooks.confirm = [&d](QString title, QString text) -> QCoro::Task<bool> {
            d.showWindow();
            return [](auto confirm, QString title, QString text) -> QCoro::Task<bool> {
                consoleLine(QStringLiteral("[Application] 订阅链接等待确认"));
                if (!confirm)
                    co_return false;
                const bool yes = co_await confirm(std::move(title), std::move(text));
                co_return yes;
            }(d.confirm, std::move(title), std::move(text));
        };
        // A failed import or update is logged and shown; a new link's import
        // shows the dashboard, where the subscription appears.
        io.hooks.warn = [](const QString &line) { appLine(line, LogLevel::warning); };
        io.hooks.showMessage = notifyUser;
        io.hooks.showProfilesPage = [app] { app->toPage(PageLabel::dashboard); };
        d.importer = std::make_unique<ProfileImporter>(std::move(io));
    }

    void makeReactions(const PlatformSeams &platform) {
        Parts &d = *this;
        ProviderContainer *p = providers.get();
        AppController *app = controller.get();
        // The logs page's "[APP] " lines, network changes and the desktop life cycle.
        RunningParts running{.localIp = [] { return detectLocalIp(machineInterfaces()); }};
        running.providers = p;
        running.controller = app;
        running.closeConnections = [&d] { d.core.closeConnections(); };
        running.resetSignInAddress = [&d] { d.panel->auth().resetBaseUrl(); };
        d.reactions = std::make_unique<RunningReactions>(std::move(running));

        WatcherSeams seams{
            .savePreferencesDebounce = [app] { app->savePreferencesDebounce(); },
            .updateGroupsDebounce = [app] { app->updateGroupsDebounce(); },
            .applyProfile = [app] { app->applyProfile(false); },
            .updateClashConfigDebounce = [app] { app->updateClashConfigDebounce(); },
            .setupClashConfigDebounce = [app] { app->setupClashConfigDebounce(); },
            .coreLost = [app] { app->coreLost(); },
            .startCheckDebounce = [] { NetworkDetection::instance().startCheckDebounce(); },
            .setCoreLogs =
                [&d](bool open) {
                    if (open)
                        d.core.startLog();
                    else
                        d.core.stopLog();
                },
            .coreController = &d.core,
        };
        d.settings = std::make_unique<SettingsWatcher>(*p, seams);
        d.systemProxy = std::make_unique<SystemProxyReaction>(*p, platform.updateSystemProxy);
        d.autoLaunch = std::make_unique<AutoLaunchReaction>(*p, platform.updateAutoLaunch);
    }

    void makeTray() {
        Parts &d = *this;
        ProviderContainer *p = providers.get();
        AppController *app = controller.get();
        // The tray menu follows the tray state; its items run the controller's operations.
        TrayHandlers tray;
        tray.show = [&d] { d.showWindow(); };
        tray.toggleStart = [app] { app->toggleStart(); };
        tray.changeMode = [app](Mode mode) { app->changeMode(mode); };
        tray.toggleTun = [app] { app->toggleTun(); };
        tray.toggleSystemProxy = [app] { app->toggleSystemProxy(); };
        tray.toggleAutoLaunch = [app] { app->toggleAutoLaunch(); };
        tray.exit = [app] { app->handleExit(); };
        tray.afterAction = [] {
            RenderManager::resumeCurrentNow();
            RenderManager::schedulePauseOfCurrent();
        };
        d.trayFacility->onPrimaryClick = [&d] { d.showWindow(); };
        d.tray = std::make_unique<Tray>(*d.trayFacility, std::move(tray), appLogoPath);
        d.trayFollows = p->trayStateProvider().listen(
            [&d](const auto &, const TrayState &state) { d.tray->onTrayState(state); });
    }

    void makeHotKeys() {
        Parts &d = *this;
        ProviderContainer *p = providers.get();
        AppController *app = controller.get();
        d.hotKeyBinder =
            std::make_unique<HotKeyActionBinder>(platform::hotKeys(), [app, &d](HotAction action) {
                HotKeyHandlers handlers;
                handlers.toggleStart = [app] { app->toggleStart(); };
                handlers.toggleWindowVisibility = [&d] {
                    if (d.window)
                        toggleWindowVisibility(*d.window);
                };
                handlers.cycleMode = [app] { app->cycleMode(); };
                handlers.toggleSystemProxy = [app] { app->toggleSystemProxy(); };
                handlers.toggleTun = [app] { app->toggleTun(); };
                handleHotKeyAction(action, handlers);
            });
        d.hotKeys = std::make_unique<HotKeyWatcher>(
            *p, [&d](const QList<HotKeyAction> &actions) { d.hotKeyBinder->onHotKeyActions(actions); });
    }
};

AppStartup::AppStartup() : d_(std::make_unique<Parts>()) {
    CoreController::setInstance(&d_->core);
}

AppStartup::~AppStartup() {
    QObject::disconnect(d_->handedOver);
    d_->windowEvents.reset();
    d_->reactions.reset();
    d_->trayFollows = {};
    d_->tray.reset();
    d_->settings.reset();
    d_->hotKeys.reset();
    d_->systemProxy.reset();
    d_->autoLaunch.reset();
    ProviderContainer::setCurrent(nullptr);
    GlobalState::instance().setAppController(nullptr);
    CoreController::setInstance(nullptr);
}

QCoro::Task<> AppStartup::beforeInterface() {
    Parts &d = *d_;
    GlobalState &gs = GlobalState::instance();

    // The window's state is asked by pages built while the interface loads.
    prepareWindowSource();

    console("[MAIN] 初始化应用核心服务...");
    co_await AppInitializer::instance().initialize();

    console("[MAIN] 初始化全局定时器协调中心...");
    TimerCoordinator::instance().initialize();

    console("[MAIN] 初始化Windows退出管理器...");
    installExitPath(d.exitSteps(gs));

    console("[MAIN] 初始化Windows网络恢复服务...");
    installNetworkRecovery();

    console("[MAIN] 初始化Windows WebView2环境（非阻塞）...");
    if (!platform::webViewEnv().initialize())
        consoleLine(QStringLiteral("[MAIN] ⚠️ WebView2初始化失败（已安全跳过）: ") +
                    platform::webViewEnv().errorText());

    console("[MAIN] 初始化网络状态检测服务...");
    NetworkService::instance().start();

    d.version = platformMajorVersion();
    co_await openSecretStore();
    // The clean-up deletes through the core, which takes files only once it
    // is set up: it runs at the end of the controller's start-up.
    const auto keepCleanupIds = [&d](QStringList profileIds) { d.storeCleanupIds = std::move(profileIds); };
    co_await gs.init(d.version, keepCleanupIds);

    console("[MAIN] 初始化应用服务...");
    // At most 8 s: the window shows and the panel set-up settles later.
    const std::optional<bool> initialised =
        co_await withTimeLimit(done(runAppInit()), Clock::instance(), Clock::Duration(8000));
    if (!initialised)
        console("[MAIN] ⚠️ 应用初始化超时，继续启动...");

    installAppHttpOverrides();

    // The providers the window reads, the controller, and the watchers.
    d.makeProviders(gs);

    d.trayFacility = std::make_unique<QtTrayFacility>();

    const PlatformSeams platform = d.makeController(gs);
    d.makeImporter(gs);
    // The sign-in imports the subscription through the importer.
    d.panel = std::make_unique<PanelGraph>(PanelGraphParts{.providers = d.providers.get(),
                                                           .controller = d.controller.get(),
                                                           .importer = d.importer.get(),
                                                           .core = &d.core});
    d.makeReactions(platform);
    d.makeTray();
    d.makeHotKeys();
    d.armAutoUpdate();
}

void AppStartup::setConfirm(std::function<QCoro::Task<bool>(QString title, QString text)> confirm) {
    d_->confirm = std::move(confirm);
}

ProfileImporter *AppStartup::importer() const {
    return d_->importer.get();
}

PanelGraph &AppStartup::panel() const {
    return *d_->panel;
}

namespace {

// The stored size (never below the window's minimum) and, when a corner of
// it lies on a display, the stored position; left and top both 0 centre it.
// Settings never written (a first start) are the default size, centred, and
// are stored as such.
void applyStoredGeometry(QWindow *window, const WindowProps &props,
                         const std::function<void(const WindowProps &)> &store) {
    if (props == WindowProps{})
        store(props);
    const QSize minimum = window->minimumSize();
    QSize size(std::max(minimum.width(), static_cast<int>(props.width)),
               std::max(minimum.height(), static_cast<int>(props.height)));
    // Never larger than the screen's free area (a small display, a panel):
    // whatever lies beyond it could not be reached.
    if (const QScreen *screen = window->screen()) {
        const QSize area = screen->availableGeometry().size();
        size = size.boundedTo(area).expandedTo(minimum);
    }
    window->resize(size);
    QList<QRectF> displays;
    for (const QScreen *screen : QGuiApplication::screens())
        displays << QRectF(screen->availableGeometry().topLeft(), QSizeF(screen->geometry().size()));
    const WindowPlacement placement = windowPlacement(props, displays);
    if (placement.centre) {
        if (const QScreen *screen = window->screen()) {
            // Centred, but never with its top above the display (a screen
            // smaller than the window's minimum).
            const QRect area = screen->availableGeometry();
            const QPoint centred = area.center() - QPoint(size.width() / 2, size.height() / 2);
            window->setPosition(std::max(centred.x(), area.left()), std::max(centred.y(), area.top()));
        }
    } else if (placement.position) {
        window->setPosition(placement.position->toPoint());
    }
    consoleLine(QStringLiteral("[MAIN] 窗口尺寸 %1x%2, 位置 %3,%4")
                    .arg(size.width())
                    .arg(size.height())
                    .arg(window->x())
                    .arg(window->y()));
}

} // namespace

void AppStartup::setWindow(QWindow *window) {
    Parts &d = *d_;
    const auto storedWindowProps = [&d] {
        return d.providers ? d.providers->windowSettingProvider().state()
                           : GlobalState::instance().config().windowProps;
    };
    const auto storeWindowProps = [&d](const WindowProps &props) {
        if (d.providers)
            d.providers->windowSettingProvider().setValue(props);
        else
            GlobalState::instance().writeWindowProps(props);
        if (d.controller)
            d.controller->savePreferencesDebounce();
    };
    d.window = std::make_unique<QtAppWindow>(window);
    attachWindow(window);
    // The window manager's close goes where the title bar's close goes.
    WindowEventHandlers events;
    events.closeRequested = [&d] {
        if (d.controller)
            d.controller->handleCloseRequest();
    };
    events.focusGained = [] { RenderManager::resumeCurrentNow(); };
    events.minimised = [&d] {
        if (d.controller)
            d.controller->savePreferencesDebounce();
        RenderManager::schedulePauseOfCurrent();
    };
    events.restored = [] { RenderManager::resumeCurrentNow(); };
    // Moves and resizes go to the window settings at once; writing them to
    // the file is debounced with the other preference saves.
    events.windowProps = storedWindowProps;
    events.storeWindowProps = storeWindowProps;
    d.windowEvents = std::make_unique<WindowEventManager>(window, std::move(events));
    if (d.reactions)
        d.reactions->follow(window);
    // After the events are followed: the size the window really takes is stored.
    applyStoredGeometry(window, storedWindowProps(), storeWindowProps);
    // A second start brings this window forward; its link, if any, is
    // followed by the app-link listener and asks here.
    d.handedOver = QObject::connect(&platform::singleInstance(), &SingleInstance::received,
                                    [&d](const QStringList &) { d.showWindow(); });
    // Links handed to the executable at start and by later starts, followed
    // from the moment the window exists: a link a second start hands over
    // while the core still starts is not lost.
    initAppLinksListen(LinkManager::instance(), platform::singleInstance(), QCoreApplication::arguments(),
                       [&d](const QString &url) { d.importer->onInstallConfigLink(url); });
}

QCoro::Task<> AppStartup::afterFirstFrame() {
    Parts &d = *d_;
    if (!d.controller)
        co_return;
    AppController *app = d.controller.get();
    try {
        co_await app->init(d.version);
    } catch (const std::exception &e) {
        debugLine(QStringLiteral("[MAIN] start-up sequence ended:  ") + QString::fromUtf8(e.what()),
                  LogLevel::warning);
    }
    if (std::optional<QStringList> ids = std::exchange(d.storeCleanupIds, std::nullopt))
        d.store.shakingStore(std::move(*ids));
}

} // namespace kerravo
