/*
 * Opens and closes the core's listeners through hooks and keeps the providers in step.
 * updateStatus lets one run through at a time and hands it to updateStatusNow, which calls
 * handleStart or handleStop and then the follow-up hook. startTime_ marks a started run;
 * followRunning copies it to the global state and starts or stops the periodic run-time and
 * traffic tasks. Coroutines check a lifetime token after a wait, before they touch members again.
 */
#include "state/proxy_run.h"
#include "runtime/log.h"

#include "core/core_controller.h"
#include "l10n/app_messages.h"
#include "runtime/log_text.h"
#include "state/global_state.h"
#include "state/providers/provider_container.h"

namespace kerravo {

// `clock` and `core` are dereferenced here and must be set. h_ is declared before the two
// references, so they can read it. `providers` and the hooks tested before use may be left out.
ProxyRun::ProxyRun(Hooks hooks) : h_(std::move(hooks)), clock_(*h_.clock), core_(*h_.core) {}

ProxyRun::~ProxyRun() {
    // Coroutines still suspended find their token dead and return without using the destroyed
    // object.
    lifetime_.end();
}

QCoro::Task<bool> ProxyRun::handleStart() {
    const LifetimeToken alive = lifetime_.token();
    const bool wasStarted = startTime_.has_value();
    if (!startTime_)
        startTime_ = QDateTime::fromMSecsSinceEpoch(clock_.nowMs());
    bool opened = false;
    try {
        // No value means the 10 s limit passed, false that the listeners did not open. Both, like
        // an exception, leave `opened` false.
        const std::optional<bool> answer =
            co_await withTimeLimit(h_.startListener(), clock_, startListenerLimit);
        if (!alive)
            co_return false;
        if (!answer)
            appLine(QStringLiteral("startListener timeout"), LogLevel::warning);
        opened = answer.value_or(false);
    } catch (const std::exception &e) {
        if (!alive)
            co_return false;
        appLine(QStringLiteral("handleStart error: ") + errorText(e), LogLevel::warning);
    }
    if (!opened) {
        // Nothing listens: counting the proxy as started would point the
        // system proxy at a closed port.
        if (!wasStarted)
            startTime_.reset();
        if (h_.setSystemProxy)
            h_.setSystemProxy(false);
        followRunning(false);
        if (h_.showMessage)
            h_.showMessage(appMessages().proxyStartFailed());
        co_return false;
    }
    co_await clock_.sleep(startPause);
    if (!alive)
        co_return true;
    followRunning(true);
    co_return true;
}

QCoro::Task<> ProxyRun::handleStop() {
    const LifetimeToken alive = lifetime_.token();
    // Cleared before the wait, so isStarted() is already false and a coreLost() in between does
    // nothing. followRunning(false) runs even after a timeout or a logged error.
    startTime_.reset();
    try {
        const std::optional<bool> answer =
            co_await withTimeLimit(h_.stopListener(), clock_, stopListenerLimit);
        if (!alive)
            co_return;
        if (!answer)
            appLine(QStringLiteral("stopListener timeout"), LogLevel::warning);
    } catch (const std::exception &e) {
        if (!alive)
            co_return;
        appLine(QStringLiteral("handleStop error: ") + errorText(e), LogLevel::warning);
    }
    followRunning(false);
}

bool ProxyRun::coreLost() {
    if (!startTime_)
        return false;
    startTime_.reset();
    followRunning(false);
    if (h_.showMessage)
        h_.showMessage(appMessages().coreLostProxyOff());
    if (h_.afterStop)
        h_.afterStop();
    return true;
}

QCoro::Task<> ProxyRun::updateStatus(bool isStart) {
    const LifetimeToken alive = lifetime_.token();
    // One run at a time: two overlapping starts must not ask twice, and a
    // stop must not finish before a start it follows.
    while (statusRun_ && !statusRun_->isDone()) {
        // This copy keeps the awaited completion alive when statusRun_ is replaced. The loop
        // checks again after each wait because another waiting caller may have begun its run
        // first.
        auto running = statusRun_;
        co_await running->wait(clock_);
        if (!alive)
            co_return;
    }
    auto run = std::make_shared<Completion<bool>>();
    statusRun_ = run;
    try {
        co_await updateStatusNow(isStart);
    } catch (const std::exception &e) {
        appLine(QStringLiteral("updateStatus error: ") + errorText(e), LogLevel::warning);
    }
    // `run` is a local, so waiting callers are released even if this object ended during the run.
    // Errors are caught above so that this line is still reached.
    run->finish(true);
}

QCoro::Task<> ProxyRun::updateStatusNow(bool isStart) {
    const LifetimeToken alive = lifetime_.token();
    if (isStart) {
        const bool started = co_await handleStart();
        if (!started || !alive)
            co_return;
        if (h_.afterStart)
            h_.afterStart();
        co_return;
    }
    co_await handleStop();
    if (!alive)
        co_return;
    core_.resetTraffic();
    if (h_.afterStop)
        h_.afterStop();
}

QCoro::Task<> ProxyRun::updateRunTime() {
    if (!h_.providers)
        co_return;
    std::optional<qint64> runTime;
    // Started at 10000 ms and now at 12500 ms gives 2500; without a start time the provider gets
    // no value.
    if (startTime_)
        runTime = clock_.nowMs() - startTime_->toMSecsSinceEpoch();
    h_.providers->runTimeProvider().setValue(runTime);
}

QCoro::Task<> ProxyRun::updateTraffic() {
    if (!h_.providers)
        co_return;
    const LifetimeToken alive = lifetime_.token();
    ProviderContainer *p = h_.providers;
    // Read once, so both figures of a pass use the same setting even if it changes during a wait.
    const bool onlyProxy = p->appSettingProvider().state().onlyStatisticsProxy;
    const Traffic now = co_await core_.getTraffic(onlyProxy);
    if (!alive)
        co_return;
    p->trafficsProvider().addTraffic(now);
    const Traffic total = co_await core_.getTotalTraffic(onlyProxy);
    if (!alive)
        co_return;
    p->totalTrafficProvider().setValue(total);
}

void ProxyRun::followRunning(bool started) {
    if (!h_.providers)
        return;
    GlobalState &gs = h_.providers->globalState();
    gs.startTime = startTime_;
    if (started) {
        gs.runUpdateTasks(
            QList<UpdateTasks::Task>{[this] { return updateRunTime(); }, [this] { return updateTraffic(); }});
        return;
    }
    gs.stopUpdateTasks();
    h_.providers->trafficsProvider().clear();
    h_.providers->totalTrafficProvider().setValue(Traffic{});
    h_.providers->runTimeProvider().setValue(std::nullopt);
}

} // namespace kerravo
