/*
 * Turns the core's events into hook calls and, on a crash while connected, has the controller tear
 * the link down. Log text is redacted before it reaches a hook, and network failures go to the
 * console hook instead of a message. The provider refresh and the teardown are coroutines that the
 * handlers start without awaiting.
 */
#include "core/core_sync_watcher.h"
#include "runtime/log.h"

#include "runtime/network_failure.h"
#include "runtime/redact.h"

namespace kerravo {

CoreSyncWatcher::CoreSyncWatcher(CoreSyncHooks hooks, CoreController *controller, Clock *clock)
    : hooks_(std::move(hooks)), controller_(controller), clock_(clock ? *clock : Clock::instance()),
      delayRefresh_(clock_) {}

bool CoreSyncWatcher::isNetworkError(const QString &text) {
    return isNetworkFailureText(text);
}

void CoreSyncWatcher::onLog(const Log &received) {
    // Core lines may quote subscription addresses; nothing stores them whole.
    Log log = received;
    log.payload = redactSecrets(received.payload);
    hooks_.addLog(log);
    if (log.logLevel != LogLevel::error)
        return;
    if (!isNetworkError(log.payload))
        hooks_.showMessage(log.payload);
    else
        hooks_.console(QStringLiteral("[CORE_MANAGER] 检测到网络错误日志，静默处理: ") + log.payload);
}

void CoreSyncWatcher::onDelay(const Delay &delay) {
    hooks_.setDelay(delay);
    // A steady flow of delays refreshes the groups once, after it settles.
    delayRefresh_.startSingleShot(delayRefreshQuiet, [this] { hooks_.updateGroupsDebounce(); });
}

void CoreSyncWatcher::onRequest(const TrackerInfo &tracker) {
    hooks_.addRequest(tracker);
}

void CoreSyncWatcher::onLoaded(const QString &providerName) {
    refreshProvider(providerName);
}

QCoro::Task<> CoreSyncWatcher::refreshProvider(QString name) {
    const LifetimeToken alive = lifetime_.token();
    try {
        const auto provider = co_await controller().getExternalProvider(name);
        if (!alive)
            co_return;
        if (provider)
            hooks_.setProvider(*provider);
    } catch (const std::exception &e) {
        if (!alive)
            co_return;
        debugLine(QStringLiteral("[CORE_MANAGER] ") + QString::fromUtf8(e.what()), LogLevel::warning);
    }
    // Also reached after a failed fetch, so the groups are refreshed either way.
    hooks_.updateGroupsDebounce();
}

void CoreSyncWatcher::onCrash(const QString &message) {
    // Read before the flag is cleared below, since the later steps still need to know.
    const bool restarting = hooks_.coreRestarting();
    if (!isNetworkError(message)) {
        if (!restarting)
            hooks_.showAppMessage(message);
    } else {
        hooks_.console(QStringLiteral("[CORE_MANAGER] 检测到网络崩溃错误，静默处理: ") + message);
    }
    hooks_.clearCoreRestarting();
    // The status changes before the teardown starts, so a second crash event finds it disconnected
    // and does not report the loss or tear down again.
    if (hooks_.coreStatus() == CoreStatus::connected) {
        hooks_.setCoreStatus(CoreStatus::disconnected);
        // A restart starts the proxy again itself; a core gone by itself
        // leaves nothing listening, so its run must not read as running.
        if (!restarting)
            hooks_.coreLost();
        tearDown();
    }
}

QCoro::Task<> CoreSyncWatcher::tearDown() {
    co_await controller().destroy();
}

} // namespace kerravo
