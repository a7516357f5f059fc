// Closing the window and leaving the application.

#include "state/app_controller.h"
#include "state/app_controller_log.h"

#include "core/completion.h"
#include "runtime/app_logger.h"
#include "runtime/log_text.h"
#include "runtime/network_failure.h"
#include "state/debouncer.h"
#include "state/global_state.h"
#include "state/providers/provider_container.h"
#include "state/tun_authorization.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QSet>

namespace kerravo {

// ---- Closing and leaving ----

QCoro::Task<> AppController::handleCloseRequest() {
    if (!c_.providers) {
        co_await handleExit();
        co_return;
    }
    if (c_.providers->backBlockProvider().state())
        co_return;
    if (!c_.providers->appSettingProvider().state().minimizeOnExit) {
        co_await handleExit();
        co_return;
    }
    const LifetimeToken alive = lifetime_.token();
    // Hidden with no tray to bring it back, the window could never be reached
    // again; quitting instead would drop the connection the user asked to
    // keep, so the user decides.
    const bool canHide = !c_.trayAvailable || c_.trayAvailable();
    if (!canHide) {
        if (c_.confirmQuitWithoutTray) {
            if (askingToQuit_)
                co_return;
            askingToQuit_ = true;
            const bool quit = co_await c_.confirmQuitWithoutTray();
            if (!alive)
                co_return;
            askingToQuit_ = false;
            if (!quit)
                co_return;
        }
        co_await handleExit();
        co_return;
    }
    if (c_.savePreferences)
        co_await c_.savePreferences();
    else
        co_await c_.providers->globalState().savePreferences();
    if (!alive)
        co_return;
    if (c_.hideWindow)
        c_.hideWindow();
}

void AppController::exitNow() {
    if (exited_)
        return;
    exited_ = true;
    exitTimer_.stop();
    if (c_.exitProcess)
        c_.exitProcess(0);
    else
        QCoreApplication::exit(0);
}

QCoro::Task<> AppController::clearSystemProxyOnce(Clock::Duration limit) {
    if (proxyCleared_ || !c_.clearSystemProxy)
        co_return;
    const LifetimeToken alive = lifetime_.token();
    std::optional<QString> failure;
    std::optional<bool> cleared;
    try {
        cleared = co_await withTimeLimit(c_.clearSystemProxy(), clock(), limit);
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    if (!alive)
        co_return;
    if (cleared && *cleared)
        proxyCleared_ = true;
    else
        logWarning(QStringLiteral("exit: system proxy not cleared: ") +
                   failure.value_or(cleared ? QStringLiteral("refused") : QStringLiteral("timeout")));
}

QCoro::Task<> AppController::hardStop() {
    const LifetimeToken alive = lifetime_.token();
    // The hard stop still clears a system proxy the first attempt missed.
    co_await clearSystemProxyOnce(hardStopProxyLimit);
    if (!alive)
        co_return;
    exitNow();
}

QCoro::Task<> AppController::handleExit() {
    if (exiting_)
        co_return;
    exiting_ = true;
    const LifetimeToken alive = lifetime_.token();
    cancelBackgroundReconnect();
    exitTimer_.startSingleShot(exitLimit, [this] { hardStop(); });
    // The system proxy goes first: every later step may fail or hang, and a
    // system proxy left pointing at a stopped port cuts the user off.
    co_await clearSystemProxyOnce(systemProxyStepLimit);
    if (!alive || exited_)
        co_return;

    // Each step on its own: a failure is logged and the next step runs.
    try {
        bool saved = true;
        if (c_.savePreferences)
            saved = co_await c_.savePreferences();
        else if (c_.providers)
            saved = co_await c_.providers->globalState().savePreferences();
        if (!alive || exited_)
            co_return;
        if (!saved)
            logWarning(QStringLiteral("exit: the configuration could not be saved"));
    } catch (const std::exception &e) {
        if (!alive || exited_)
            co_return;
        logWarning(QStringLiteral("exit: save failed: ") + errorText(e));
    }
    try {
        co_await core().destroy();
    } catch (const std::exception &e) {
        logWarning(QStringLiteral("exit: core teardown failed: ") + errorText(e));
    }
    if (!alive || exited_)
        co_return;
    try {
        co_await core().closeServerSocket();
    } catch (const std::exception &e) {
        logWarning(QStringLiteral("exit: closing the core link failed: ") + errorText(e));
    }
    if (!alive || exited_)
        co_return;
    exitNow();
}

} // namespace kerravo
