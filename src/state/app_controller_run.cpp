// Starting and stopping the proxy, and what follows the run state: the run
// time and the traffic.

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

// Starts and stops the core's listener and passes the run state on to the providers. Callers enter
// through updateStatus, which lets one run finish before the next begins; updateStatusNow then
// goes through handleStart or handleStop and schedules what follows. The shared startTime_ marks a
// started proxy: it is set before the listener is asked, taken back when a fresh start fails, and
// published by followRunning. Since the controller can go away during a wait, the lifetime token
// is checked before members are used again.
QCoro::Task<bool> AppController::handleStart() {
    const LifetimeToken alive = lifetime_.token();
    // A call on a started proxy keeps the first start time: started at 1000 ms and called again at
    // 5000 ms, the run time still counts from 1000.
    const bool wasStarted = startTime_.has_value();
    if (!startTime_)
        startTime_ = QDateTime::fromMSecsSinceEpoch(clock().nowMs());
    bool opened = false;
    try {
        auto starting = c_.startListener ? c_.startListener() : core().startListener();
        // An empty answer means the time limit passed, false that the core opened nothing. Both
        // end as not opened, but only the first is logged as a timeout.
        const std::optional<bool> answer =
            co_await withTimeLimit(std::move(starting), clock(), startListenerLimit);
        if (!alive)
            co_return false;
        if (!answer)
            logWarning(QStringLiteral("startListener timeout"));
        opened = answer.value_or(false);
    } catch (const std::exception &e) {
        if (!alive)
            co_return false;
        logWarning(QStringLiteral("handleStart error: ") + errorText(e));
    }
    if (!opened) {
        // Nothing listens: counting the proxy as started would point the
        // system proxy at a closed port.
        if (!wasStarted)
            startTime_.reset();
        if (c_.setSystemProxy)
            c_.setSystemProxy(false);
        followRunning(false);
        showMessage(QStringLiteral("The proxy could not be started: the core did not open its ports."));
        co_return false;
    }
    co_await clock().sleep(startPause);
    // The ports are open, so the result stays true even if the controller went away;
    // updateStatusNow checks its own token before going on.
    if (!alive)
        co_return true;
    followRunning(true);
    co_return true;
}

QCoro::Task<> AppController::handleStop() {
    const LifetimeToken alive = lifetime_.token();
    // Cleared before the wait, so followRunning(false) publishes an empty start time however the
    // core answers.
    startTime_.reset();
    try {
        auto stopping = c_.stopListener ? c_.stopListener() : core().stopListener();
        const std::optional<bool> answer =
            co_await withTimeLimit(std::move(stopping), clock(), stopListenerLimit);
        if (!alive)
            co_return;
        if (!answer)
            logWarning(QStringLiteral("stopListener timeout"));
    } catch (const std::exception &e) {
        if (!alive)
            co_return;
        logWarning(QStringLiteral("handleStop error: ") + errorText(e));
    }
    // Also reached after a timeout or a caught error, so the displayed state becomes stopped in
    // those cases too.
    followRunning(false);
}

QCoro::Task<> AppController::updateStatus(bool isStart) {
    const LifetimeToken alive = lifetime_.token();
    // One run at a time: two overlapping starts must not ask twice, and a
    // stop must not finish before a start it follows.
    while (statusRun_ && !statusRun_->isDone()) {
        // The local pointer keeps this run's completion alive while statusRun_ may already point
        // to a later one. The loop then tests again, because another waiter may have woken first
        // and begun its own run.
        auto running = statusRun_;
        co_await running->wait(clock());
        if (!alive)
            co_return;
    }
    auto run = std::make_shared<Completion<bool>>();
    // No wait lies between the loop's last test and this assignment, so a second caller cannot
    // slip in between them.
    statusRun_ = run;
    try {
        co_await updateStatusNow(isStart);
    } catch (const std::exception &e) {
        logWarning(QStringLiteral("updateStatus error: ") + errorText(e));
    }
    // Reached after a caught error as well; otherwise later calls would keep waiting for this run.
    // It uses only the local pointer, so no lifetime check is needed.
    run->finish(true);
}

QCoro::Task<> AppController::updateStatusNow(bool isStart) {
    const LifetimeToken alive = lifetime_.token();
    if (isStart) {
        const bool started = co_await handleStart();
        // On false, handleStart has already reset the state and shown the message.
        if (!started)
            co_return;
        if (!alive)
            co_return;
        // Applied at 1000 and the file changed at 1500: the profile is applied again. With equal
        // times, or if either time is unknown, only the IP check follows.
        const std::optional<qint64> modified =
            c_.profileModifiedTime ? c_.profileModifiedTime() : std::nullopt;
        // A profile file rewritten since the last set-up (an automatic
        // update) is applied again; its run ends with the IP check itself.
        if (modified && lastAppliedTime_ && *lastAppliedTime_ < *modified)
            applyProfileDebounce(false);
        else
            addCheckIpNumDebounce();
        co_return;
    }
    co_await handleStop();
    if (!alive)
        co_return;
    core().resetTraffic();
    addCheckIpNumDebounce();
}

// ---- Update tasks of a started proxy ----

QCoro::Task<> AppController::updateRunTime() {
    if (!c_.providers)
        co_return;
    // Stays empty without a start time; started at 10000 and now 12500 gives 2500.
    std::optional<qint64> runTime;
    if (startTime_)
        runTime = clock().nowMs() - startTime_->toMSecsSinceEpoch();
    c_.providers->runTimeProvider().setValue(runTime);
}

QCoro::Task<> AppController::updateTraffic() {
    if (!c_.providers)
        co_return;
    const LifetimeToken alive = lifetime_.token();
    ProviderContainer *p = c_.providers;
    // Read once, so both requests count the same kind of traffic even if the setting changes
    // during the first wait.
    const bool onlyProxy = p->appSettingProvider().state().onlyStatisticsProxy;
    const Traffic now = co_await core().getTraffic(onlyProxy);
    if (!alive)
        co_return;
    p->trafficsProvider().addTraffic(now);
    const Traffic total = co_await core().getTotalTraffic(onlyProxy);
    if (!alive)
        co_return;
    p->totalTrafficProvider().setValue(total);
}

void AppController::followRunning(bool started) {
    // A runningChanged hook replaces everything below: the global state and the update tasks are
    // then left alone.
    if (c_.runningChanged) {
        c_.runningChanged(started);
        return;
    }
    if (!c_.providers)
        return;
    GlobalState &gs = c_.providers->globalState();
    gs.startTime = startTime_;
    if (started) {
        gs.runUpdateTasks(
            QList<UpdateTasks::Task>{[this] { return updateRunTime(); }, [this] { return updateTraffic(); }});
        return;
    }
    gs.stopUpdateTasks();
    c_.providers->trafficsProvider().clear();
    c_.providers->totalTrafficProvider().setValue(Traffic{});
    // SystemProxyReaction reads an unset run time as not running, so this value must be emptied
    // and not set to 0.
    c_.providers->runTimeProvider().setValue(std::nullopt);
}

} // namespace kerravo
