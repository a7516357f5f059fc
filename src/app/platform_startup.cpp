/*
 * Connects the platform services to the application's start, its running and its exit. The
 * headless entry shows the order: signals are held, the instance lock is claimed, the exit path is
 * installed and the event loop is entered. The secret store has to be opened before the stored
 * configuration is read. The seams are callbacks that the controller calls later. Nearly all state
 * lives in the process-wide services that these functions set up.
 */
#include "app/platform_startup.h"
#include "runtime/log.h"

#include "l10n/app_messages.h"
#include "platform/linux/signal_pipe.h"
#include "platform/platform_services.h"
#include "platform/secret_store.h"
#include "platform/window_events.h"
#include "services/panel/dynamic_base_url_service.h"
#include "services/panel/panel_client.h"
#include "state/app_path.h"
#include "state/controller_secret.h"
#include "state/global_state.h"
#include "ui/shell/exit_cleanups.h"

#include <QCoreApplication>

namespace kerravo {

namespace {
// Stands in for an exit step the caller left empty, so that the exit manager gets a callable task
// for every step.
QCoro::Task<> nothing() {
    co_return;
}
} // namespace

// A failure is only logged and the start goes on.
void holdTerminationSignals() {
    if (!SignalPipe::instance().install())
        debugLine(QStringLiteral("the termination signals could not be followed"), LogLevel::warning);
}

// An empty result means that this process holds the lock and should go on; a number is the exit
// code to end with. For example, a second start whose arguments the running client accepts returns
// 0, and one that gets no answer returns 1.
std::optional<int> claimPlatform(const QStringList &arguments) {
    SingleInstance &instance = platform::singleInstance();
    if (!instance.acquire()) {
        // The running client shows itself or opens the app link; this start ends.
        if (instance.handOver(arguments))
            return 0;
        debugLine(QStringLiteral("Kerravo is already running and did not answer"), LogLevel::warning);
        return 1;
    }
    // Nothing else has run yet, so waiting here holds no other work up.
    QCoro::Task<bool> clearing = platform::systemProxy().clearStale();
    // waitFor() runs a local event loop until the task ends, so it needs the application object
    // but not the main loop. The lock is already held here, so the proxy being cleared is not one
    // that another running client set. A failure is logged and does not stop the start.
    if (!QCoro::waitFor(clearing))
        debugLine(QStringLiteral("the system proxy an earlier run left on could not be put back"),
                  LogLevel::warning);
    return std::nullopt;
}

void registerUrlSchemes() {
    if (!platform::protocolRegistrar().registerSchemes(appSchemes()))
        debugLine(QStringLiteral("the URL schemes could not be registered"), LogLevel::warning);
}

void installNetworkRecovery(NetworkRecoveryOptions options) {
    NetworkRecovery &recovery = platform::networkRecovery();
    // Set after the caller's options arrive, so it replaces whatever they held in this field. The
    // options must be complete before setOptions() and initialize().
    options.clearCurrentBaseUrl = [] { DynamicBaseUrlService::instance().clearCurrentBaseUrl(); };
    recovery.setOptions(std::move(options));
    recovery.initialize();
    // The reporter is a plain callback that cannot wait, so it starts a coroutine and lets it run
    // on by itself. The strings go in by value because the references end with the call.
    PanelClient::setNetworkErrorReporter([](const QString &context, const QString &error) {
        [](QString c, QString e) -> QCoro::Task<> {
            co_await platform::networkRecovery().handleError(std::move(c), std::move(e));
        }(context, error);
    });
}

PlatformSeams platformSeams(DesktopProxy desktop) {
    return PlatformSeams{
        .updateSystemProxy =
            [desktop](const ProxyState &state) {
                // With `leave`, changes of the proxy state are ignored here, but clearSystemProxy
                // below still stops the proxy manager.
                if (desktop == DesktopProxy::follow)
                    platform::systemProxyManager().onProxyState(state);
            },
        .clearSystemProxy = []() -> QCoro::Task<bool> {
            // The answer is true once stop() has finished; it carries no result of the stop
            // itself.
            co_await platform::systemProxyManager().stop();
            co_return true;
        },
        .updateAutoLaunch = [](bool enable) { platform::autoLaunchService().updateStatus(enable); },
        .handleNetworkError = [](QString context, QString error) -> QCoro::Task<bool> {
            const bool recovered =
                co_await platform::networkRecovery().handleError(std::move(context), std::move(error));
            co_return recovered;
        },
        .requestAdmin = []() -> QCoro::Task<AuthorizeResult> {
            const AuthorizeResult result = co_await platform::helperService().authorizeCore();
            co_return result;
        },
        .tunRefusalReason = [] { return platform::helperService().failureReason(); },
        .tunDebugLog = [](const QString &line) { platform::helperService().debugLog(line); },
    };
}

QCoro::Task<> openSecretStore() {
    QString home = AppPath::instance().homeDirPath();
    // Without a store the function ends early and leaves the controller secret's access unset.
    SecretStore *store = co_await installPlatformSecretStore(home);
    if (!store)
        co_return;
    // The external controller's secret is kept beside the other secrets; the
    // store lives for the process.
    ControllerSecretAccess access;
    access.read = [store](QString key) { return store->readSecret(std::move(key)); };
    access.write = [store](QString key, QString value) {
        return store->writeSecret(std::move(key), std::move(value));
    };
    // Moved only now, because the opening of the store above still needed the path.
    access.homeDir = std::move(home);
    setControllerSecretAccess(std::move(access));
}

QtWindowStateSource &prepareWindowSource() {
    // Lives for the process: pages made while the interface loads hold it.
    static QtWindowStateSource *source = [] {
        // The first call makes the source without a window, and attachWindow() supplies that
        // later. Call it after the application object is made, because instance() is null before.
        auto *made = new QtWindowStateSource(nullptr, QCoreApplication::instance());
        WindowStateSource::setInstance(made);
        return made;
    }();
    return *source;
}

// Makes the source itself when prepareWindowSource() has not run yet.
void attachWindow(QWindow *window) {
    prepareWindowSource().attach(window);
}

void installExitPath(ExitSteps steps) {
    ExitManager &exit = platform::exitManager();
    ExitManager::Task save = steps.save ? std::move(steps.save) : ExitManager::Task(nothing);
    ExitManager::Task stopCore = steps.stopCore ? std::move(steps.stopCore) : ExitManager::Task(nothing);
    // The system proxy goes off first, while the core still listens, so the desktop is not left
    // pointing at a closed port.
    exit.setStopSteps([]() -> QCoro::Task<> { co_await platform::systemProxyManager().stop(); },
                      std::move(save), std::move(stopCore));
    // What the interface's views registered for the end (the root's clean-up).
    exit.addCleanupTask(QStringLiteral("interface"),
                        []() -> QCoro::Task<> { co_await ExitCleanups::instance().runAll(); });
    // Comes last because a termination signal held since the start may run the steps as soon as
    // the path is installed.
    exit.initialize();
}

void enterEventLoop() {
    platform::exitManager().enterEventLoop();
}

} // namespace kerravo
