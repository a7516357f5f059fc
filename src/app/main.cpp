#include "app/app_init.h"
#include "app/headless.h"
#include "app/platform_startup.h"
#include "app/startup.h"
#include "l10n/message_lookup.h"
#include "platform/platform_services.h"
#include "platform/web_view_env.h"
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
#include "ui/widgets/dialogs.h"
#include "ui/widgets/remote_images.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QtQml/QQmlExtensionPlugin>

#include <cstdio>
#include <cstdlib>

Q_IMPORT_QML_PLUGIN(Kerravo_UiPlugin)

namespace {

bool hasHeadlessFlag(int argc, char **argv) {
    for (int i = 1; i < argc; ++i)
        if (qstrcmp(argv[i], "--headless") == 0)
            return true;
    return false;
}

int runWindow(int argc, char **argv) {
    const bool displayGiven = !qEnvironmentVariableIsEmpty("DISPLAY") ||
                              !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
                              !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
    if (!displayGiven) {
        std::fprintf(stderr, "Kerravo needs a display to open its window, and none was found "
                             "(DISPLAY and WAYLAND_DISPLAY are unset). Run it inside a desktop "
                             "session, under xvfb-run, or with --headless.\n");
        return 2;
    }
    // The web engine is not linked: a page that shows web content imports it
    // from QML, and its library is loaded only then. It needs contexts that
    // share their resources, which must be asked for before the application.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    kerravo::WebViewEnv::prepareProcess();
    // Last of all, once the window and the web engine are gone: none of the
    // engine's helper processes outlives the client.
    std::atexit([] { kerravo::WebViewEnv::endHelperProcesses(); });
    // Widgets for the tray icon (QSystemTrayIcon).
    QApplication app(argc, argv);
    kerravo::holdTerminationSignals();
    QCoreApplication::setApplicationName(QStringLiteral("Kerravo"));
    QCoreApplication::setApplicationVersion(kerravo::appVersion);
    QCoreApplication::setOrganizationName(QStringLiteral("Kerravo"));
    if (const std::optional<int> end = kerravo::claimPlatform(QCoreApplication::arguments()))
        return *end;
    kerravo::registerUrlSchemes();
    QGuiApplication::setWindowIcon(QIcon(kerravo::appLogoPath));
    kerravo::useAppStyle();

    // The platform's language until the stored settings choose one.
    const QString systemLocale = QLocale::system().name();
    kerravo::MessageLookup().load(systemLocale == QLatin1String("C") ? QStringLiteral("en") : systemLocale);

    // The services below the interface, in their start-up order.
    kerravo::AppStartup startup;
    startup.setConfirm([](QString title, QString text) -> QCoro::Task<bool> {
        const std::optional<bool> answer = co_await kerravo::Dialogs::instance()->showTipDialog(text, title);
        co_return answer.value_or(false);
    });
    bool servicesUp = false;
    [](kerravo::AppStartup &s, bool &up) -> QCoro::Task<> {
        co_await s.beforeInterface();
        up = true;
    }(startup, servicesUp);
    while (!servicesUp)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // A signal during the start-up: its exit is under way, no window is shown.
    if (kerravo::platform::exitManager().isExiting()) {
        kerravo::enterEventLoop();
        return app.exec();
    }
    kerravo::GlobalState::instance().hooks().askUser = [](QString question,
                                                          QString confirmText) -> QCoro::Task<bool> {
        auto asking = kerravo::Dialogs::instance()->showTipDialog(std::move(question), QString(),
                                                                  std::move(confirmText));
        const std::optional<bool> answer = co_await std::move(asking);
        co_return answer.value_or(false);
    };
    kerravo::CloseRequest::instance()->setHandler([] {
        if (kerravo::AppController *controller = kerravo::GlobalState::instance().appController())
            controller->handleCloseRequest();
        else
            QCoreApplication::quit();
    });

    // The account pages reach the panel and the stored login from here on;
    // the sign-in imports the subscription through the start-up's importer.
    kerravo::AccountApplicationParts parts = kerravo::currentApplicationParts();
    parts.importer = startup.importer();
    kerravo::AccountServices::installApplication(parts);
    kerravo::consoleLine(QStringLiteral("[MAIN] 初始化页面服务..."));
    // The proxies page's Update Nodes, node tags and messages.
    kerravo::installProxiesPageServices(startup.importer());
    // The dashboard's node update downloads and stores through the same importer.
    kerravo::DashboardPageServices::install(
        kerravo::DashboardServices::application([importer = startup.importer()](kerravo::Profile profile) {
            return importer->updateProfile(std::move(profile));
        }));
    kerravo::PageServices<kerravo::HomepageSettingsHooks>::install(
        kerravo::HomepageSettingsHooks::application());
    // The traffic pages' core, clipboard, share facility and dialogs.
    kerravo::PageServices<kerravo::TrafficServices>::install(kerravo::TrafficServices::application());
    // The store pages' plans, orders, payment, activation and dialogs.
    kerravo::StorePageServices::install(kerravo::StoreServices::application());
    // The help pages' notices, knowledge base, tickets, chat and website.
    kerravo::PageServices<kerravo::SupportServices>::install(kerravo::SupportServices::application());
    // The wallet, gift-card and invitation pages' panel calls, browser and dialogs.
    kerravo::WalletPageServices::install(kerravo::WalletServices::application());
    // The settings pages' providers, confirmations and preferences; the window
    // follows the stored theme, text scale and language from here on.
    kerravo::PageServices<kerravo::SettingsServices>::install(kerravo::SettingsServices::application());
    if (kerravo::ProviderContainer *providers = kerravo::ProviderContainer::current())
        kerravo::Appearance::instance()->follow(*providers);

    QQmlApplicationEngine engine;
    // The module's qmldir lives in the resources; Qt 6.4 does not look there
    // by itself, so the QML files of its sub-folders would not be types.
    engine.addImportPath(QStringLiteral("qrc:/"));
    // Pictures the panel names, in rich text too, come only through the
    // application's capped loader.
    kerravo::RemoteImages::install(engine);
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &app, [] { QCoreApplication::exit(1); },
        Qt::QueuedConnection);
    engine.load(QUrl(QStringLiteral("qrc:/Kerravo/Ui/shell/Main.qml")));
    if (engine.rootObjects().isEmpty())
        return 1;
    // The window's message overlay exists now: the services' notices to the
    // user (the controller's among them) show there, a notice given before
    // it existed first.
    kerravo::GlobalState::instance().setNotifyUser(
        [](const QString &text) { kerravo::showAppMessage(text); });
    // The controller's start-up sequence runs once the first frame is shown.
    if (auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst())) {
        startup.setWindow(window);
        // Frames already queued when the first is handled must not start it again.
        auto started = std::make_shared<bool>(false);
        QObject::connect(
            window, &QQuickWindow::frameSwapped, &app,
            [&startup, started] {
                if (std::exchange(*started, true))
                    return;
                startup.afterFirstFrame();
            },
            Qt::QueuedConnection);
    }
    // For the start-up benchmark (bench/shell/startup.sh): quit once the first
    // frame is on screen.
    if (qEnvironmentVariableIsSet("KERRAVO_EXIT_AFTER_FIRST_FRAME"))
        if (auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst()))
            QObject::connect(window, &QQuickWindow::frameSwapped, &app, &QCoreApplication::quit,
                             Qt::QueuedConnection);
    kerravo::enterEventLoop();
    return app.exec();
}

} // namespace

int main(int argc, char **argv) {
    if (hasHeadlessFlag(argc, argv))
        return kerravo::runHeadless(argc, argv);
    return runWindow(argc, argv);
}
