#include "app/window_app.h"

#include "app/app_init.h"
#include "app/panel_graph.h"
#include "app/platform_startup.h"
#include "l10n/message_lookup.h"
#include "platform/linux/desktop_color_scheme.h"
#include "platform/platform_services.h"
#include "runtime/log.h"
#include "state/app_controller.h"
#include "state/global_state.h"
#include "state/profiles/profile_import.h"
#include "state/providers/provider_container.h"
#include "ui/pages/account/account_services.h"
#include "ui/pages/dashboard/dashboard_page_state.h"
#include "ui/pages/dashboard/homepage_settings_state.h"
#include "ui/pages/proxies/proxies_services.h"
#include "ui/pages/settings/settings_services.h"
#include "ui/pages/store/store_services.h"
#include "ui/pages/support/support_services.h"
#include "ui/pages/traffic/traffic_services.h"
#include "ui/pages/wallet/wallet_services.h"
#include "ui/shell/app_style.h"
#include "ui/shell/message_manager.h"
#include "ui/shell/theme/appearance.h"
#include "ui/shell/title_bar_state.h"
#include "ui/shell/window_render_pause.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/remote_images.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QQuickWindow>
#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(Kerravo_UiPlugin)

namespace kerravo {

WindowApp::WindowApp() = default;

WindowApp::~WindowApp() {
    // The interface goes before the services it reads.
    engine_.reset();
}

std::optional<int> WindowApp::start() {
    QCoreApplication::setApplicationName(QStringLiteral("Kerravo"));
    QCoreApplication::setApplicationVersion(appVersion);
    QCoreApplication::setOrganizationName(QStringLiteral("Kerravo"));
    if (const std::optional<int> end = claimPlatform(QCoreApplication::arguments()))
        return end;
    registerUrlSchemes();
    QGuiApplication::setWindowIcon(QIcon(appLogoPath));
    useAppStyle();

    // The platform's language until the stored settings choose one.
    const QString systemLocale = QLocale::system().name();
    MessageLookup().load(systemLocale == QLatin1String("C") ? QStringLiteral("en") : systemLocale);

    // The services below the interface, in their start-up order.
    AppStartup &startup = startup_;
    startup.setConfirm([](QString title, QString text) -> QCoro::Task<bool> {
        const std::optional<bool> answer = co_await Dialogs::instance()->showTipDialog(text, title);
        co_return answer.value_or(false);
    });
    bool servicesUp = false;
    [](AppStartup &s, bool &up) -> QCoro::Task<> {
        co_await s.beforeInterface();
        up = true;
    }(startup, servicesUp);
    while (!servicesUp)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // A signal during the start-up: its exit is under way, no window is shown.
    if (platform::exitManager().isExiting())
        return std::nullopt;
    GlobalState::instance().hooks().askUser = [](QString question, QString confirmText) -> QCoro::Task<bool> {
        auto asking =
            Dialogs::instance()->showTipDialog(std::move(question), QString(), std::move(confirmText));
        const std::optional<bool> answer = co_await std::move(asking);
        co_return answer.value_or(false);
    };
    CloseRequest::instance()->setHandler([] {
        if (AppController *controller = GlobalState::instance().appController())
            controller->handleCloseRequest();
        else
            QCoreApplication::quit();
    });

    // Every page family that reaches the panel is handed the parts of the
    // start-up's one panel graph: the account pages reach the panel and the
    // stored login from here on.
    const PanelParts panel = startup.panel().parts();
    AccountPageServices::install(AccountServices::onPanel(panel, PanelGraph::secrets()));
    consoleLine(QStringLiteral("[MAIN] 初始化页面服务..."));
    // The proxies page's Update Nodes, node tags and messages.
    installProxiesPageServices(*startup.importer(), panel);
    // The dashboard's node update downloads and stores through the same importer.
    DashboardPageServices::install(
        DashboardServices::application(panel, [importer = startup.importer()](Profile profile) {
            return importer->updateProfile(std::move(profile));
        }));
    PageServices<HomepageSettingsHooks>::install(HomepageSettingsHooks::application());
    // The traffic pages' core, clipboard, share facility and dialogs.
    PageServices<TrafficServices>::install(TrafficServices::application());
    // The store pages' plans, orders, payment, activation and dialogs.
    StorePageServices::install(StoreServices::onPanel(panel));
    // The help pages' notices, knowledge base, tickets, chat and website.
    PageServices<SupportServices>::install(SupportServices::onPanel(panel));
    // The wallet, gift-card and invitation pages' panel calls, browser and dialogs.
    WalletPageServices::install(WalletServices::onPanel(panel));
    // The settings pages' providers, confirmations and preferences; the window
    // follows the stored theme, text scale and language from here on.
    PageServices<SettingsServices>::install(SettingsServices::application());
    if (ProviderContainer *providers = ProviderContainer::current())
        Appearance::instance()->follow(*providers, DesktopColorScheme::application());

    engine_ = std::make_unique<QQmlApplicationEngine>();
    QQmlApplicationEngine &engine = *engine_;
    QCoreApplication *app = QCoreApplication::instance();
    // The module's qmldir lives in the resources; Qt 6.4 does not look there
    // by itself, so the QML files of its sub-folders would not be types.
    engine.addImportPath(QStringLiteral("qrc:/"));
    // Pictures the panel names, in rich text too, come only through the
    // application's capped loader.
    RemoteImages::install(engine);
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, app, [] { QCoreApplication::exit(1); },
        Qt::QueuedConnection);
    // The window is made hidden: a silent start never maps it, and any other
    // start shows it once it has its stored place and size.
    ProviderContainer *stored = ProviderContainer::current();
    const bool silent = stored && stored->appSettingProvider().state().silentLaunch;
    engine.setInitialProperties({{QStringLiteral("visible"), false}});
    engine.load(QUrl(QStringLiteral("qrc:/Kerravo/Ui/shell/Main.qml")));
    if (engine.rootObjects().isEmpty())
        return 1;
    window_ = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    // The window's message overlay exists now: the services' notices to the
    // user (the controller's among them) show there, a notice given before
    // it existed first.
    GlobalState::instance().setNotifyUser([](const QString &text) { showAppMessage(text); });
    // The controller's start-up sequence runs once the first frame is shown,
    // or at once when the start is silent and no frame comes.
    if (QQuickWindow *window = window_) {
        startup.setWindow(window);
        // Out of sight the window draws no frames (the render manager's pause).
        RenderManager::install((new WindowRenderPause(*window))->hooks());
        if (silent) {
            QMetaObject::invokeMethod(
                app, [&startup] { startup.afterFirstFrame(); }, Qt::QueuedConnection);
        } else {
            // Frames already queued when the first is handled must not start it again.
            auto started = std::make_shared<bool>(false);
            QObject::connect(
                window, &QQuickWindow::frameSwapped, app,
                [&startup, started] {
                    if (std::exchange(*started, true))
                        return;
                    startup.afterFirstFrame();
                },
                Qt::QueuedConnection);
            window->show();
        }
    }
    // For the start-up benchmark (bench/shell/startup.sh): quit once the first
    // frame is on screen.
    if (qEnvironmentVariableIsSet("KERRAVO_EXIT_AFTER_FIRST_FRAME"))
        if (window_)
            QObject::connect(window_, &QQuickWindow::frameSwapped, app, &QCoreApplication::quit,
                             Qt::QueuedConnection);
    return std::nullopt;
}

} // namespace kerravo
