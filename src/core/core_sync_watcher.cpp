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

void CoreSyncWatcher::print(const QString &text) const {
    if (hooks_.console)
        hooks_.console(text);
    else
        debugLine(text);
}

void CoreSyncWatcher::onLog(const Log &received) {
    // Core lines may quote subscription addresses; nothing stores them whole.
    Log log = received;
    log.payload = redactSecrets(received.payload);
    if (hooks_.addLog)
        hooks_.addLog(log);
    if (log.logLevel != LogLevel::error)
        return;
    if (!isNetworkError(log.payload)) {
        if (hooks_.showMessage)
            hooks_.showMessage(log.payload);
    } else {
        print(QStringLiteral("[CORE_MANAGER] 检测到网络错误日志，静默处理: ") + log.payload);
    }
}

void CoreSyncWatcher::onDelay(const Delay &delay) {
    if (hooks_.setDelay)
        hooks_.setDelay(delay);
    // A steady flow of delays refreshes the groups once, after it settles.
    delayRefresh_.startSingleShot(delayRefreshQuiet, [this] {
        if (hooks_.updateGroupsDebounce)
            hooks_.updateGroupsDebounce();
    });
}

void CoreSyncWatcher::onRequest(const TrackerInfo &tracker) {
    if (hooks_.addRequest)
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
        if (provider && hooks_.setProvider)
            hooks_.setProvider(*provider);
    } catch (const std::exception &e) {
        if (!alive)
            co_return;
        debugLine(QStringLiteral("[CORE_MANAGER] ") + QString::fromUtf8(e.what()), LogLevel::warning);
    }
    if (hooks_.updateGroupsDebounce)
        hooks_.updateGroupsDebounce();
}

void CoreSyncWatcher::onCrash(const QString &message) {
    if (!isNetworkError(message)) {
        const bool restarting = hooks_.coreRestarting && hooks_.coreRestarting();
        if (!restarting && hooks_.showAppMessage)
            hooks_.showAppMessage(message);
    } else {
        print(QStringLiteral("[CORE_MANAGER] 检测到网络崩溃错误，静默处理: ") + message);
    }
    if (hooks_.clearCoreRestarting)
        hooks_.clearCoreRestarting();
    if (hooks_.coreStatus && hooks_.coreStatus() == CoreStatus::connected) {
        if (hooks_.setCoreStatus)
            hooks_.setCoreStatus(CoreStatus::disconnected);
        if (hooks_.restartCore && restartAllowed()) {
            print(QStringLiteral("[CORE_MANAGER] 核心连接意外断开，重启核心"));
            restart();
        } else {
            tearDown();
        }
    }
}

bool CoreSyncWatcher::restartAllowed() {
    const qint64 now = clock_.nowMs();
    while (!restartTimesMs_.isEmpty() && now - restartTimesMs_.front() >= restartWindow.count())
        restartTimesMs_.removeFirst();
    if (restartTimesMs_.size() >= restartsPerWindow) {
        print(QStringLiteral("[CORE_MANAGER] 核心频繁断开，不再自动重启"));
        return false;
    }
    restartTimesMs_.append(now);
    return true;
}

QCoro::Task<> CoreSyncWatcher::tearDown() {
    co_await controller().destroy();
}

QCoro::Task<> CoreSyncWatcher::restart() {
    // The hook is copied: the watcher may go while the core starts.
    const auto restartCore = hooks_.restartCore;
    co_await restartCore();
}

} // namespace kerravo
