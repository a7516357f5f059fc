#include "state/exit_sequence.h"
#include "runtime/log.h"

#include "core/completion.h"
#include "core/core_controller.h"
#include "runtime/log_text.h"
#include "state/providers/provider_container.h"

namespace kerravo {

ExitSequence::ExitSequence(Hooks hooks)
    : h_(std::move(hooks)), clock_(*h_.clock), core_(*h_.core), exitTimer_(clock_) {}

ExitSequence::~ExitSequence() {
    lifetime_.end();
}

QCoro::Task<> ExitSequence::handleCloseRequest() {
    if (h_.providers && h_.providers->backBlockProvider().state())
        co_return;
    if (!h_.providers || !h_.providers->appSettingProvider().state().minimizeOnExit) {
        co_await handleExit();
        co_return;
    }
    const LifetimeToken alive = lifetime_.token();
    // Hidden with no tray to bring it back, the window could never be reached
    // again; quitting instead would drop the connection the user asked to
    // keep, so the user decides.
    if (!h_.trayAvailable()) {
        if (h_.confirmQuitWithoutTray) {
            if (askingToQuit_)
                co_return;
            askingToQuit_ = true;
            const bool quit = co_await h_.confirmQuitWithoutTray();
            if (!alive)
                co_return;
            askingToQuit_ = false;
            if (!quit)
                co_return;
        }
        co_await handleExit();
        co_return;
    }
    co_await h_.savePreferences();
    if (!alive)
        co_return;
    if (h_.hideWindow)
        h_.hideWindow();
}

void ExitSequence::exitNow() {
    if (exited_)
        return;
    exited_ = true;
    exitTimer_.stop();
    h_.exitProcess(0);
}

QCoro::Task<> ExitSequence::clearSystemProxyOnce(Clock::Duration limit) {
    if (proxyCleared_ || !h_.clearSystemProxy)
        co_return;
    const LifetimeToken alive = lifetime_.token();
    std::optional<QString> failure;
    std::optional<bool> cleared;
    try {
        cleared = co_await withTimeLimit(h_.clearSystemProxy(), clock_, limit);
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    if (!alive)
        co_return;
    if (cleared && *cleared)
        proxyCleared_ = true;
    else
        appLine(QStringLiteral("exit: system proxy not cleared: ") +
                    failure.value_or(cleared ? QStringLiteral("refused") : QStringLiteral("timeout")),
                LogLevel::warning);
}

QCoro::Task<> ExitSequence::hardStop() {
    const LifetimeToken alive = lifetime_.token();
    // The hard stop still clears a system proxy the first attempt missed.
    co_await clearSystemProxyOnce(hardStopProxyLimit);
    if (!alive)
        co_return;
    exitNow();
}

QCoro::Task<> ExitSequence::handleExit() {
    if (exiting_)
        co_return;
    exiting_ = true;
    const LifetimeToken alive = lifetime_.token();
    if (h_.beforeExit)
        h_.beforeExit();
    exitTimer_.startSingleShot(exitLimit, [this] { hardStop(); });
    // The system proxy goes first: every later step may fail or hang, and a
    // system proxy left pointing at a stopped port cuts the user off.
    co_await clearSystemProxyOnce(systemProxyStepLimit);
    if (!alive || exited_)
        co_return;

    // Each step on its own: a failure is logged and the next step runs.
    try {
        const bool saved = co_await h_.savePreferences();
        if (!alive || exited_)
            co_return;
        if (!saved)
            appLine(QStringLiteral("exit: the configuration could not be saved"), LogLevel::warning);
    } catch (const std::exception &e) {
        if (!alive || exited_)
            co_return;
        appLine(QStringLiteral("exit: save failed: ") + errorText(e), LogLevel::warning);
    }
    try {
        co_await core_.destroy();
    } catch (const std::exception &e) {
        appLine(QStringLiteral("exit: core teardown failed: ") + errorText(e), LogLevel::warning);
    }
    if (!alive || exited_)
        co_return;
    try {
        co_await core_.closeServerSocket();
    } catch (const std::exception &e) {
        appLine(QStringLiteral("exit: closing the core link failed: ") + errorText(e), LogLevel::warning);
    }
    if (!alive || exited_)
        co_return;
    exitNow();
}

} // namespace kerravo
