/*
 * Takes the process down in a fixed order: cancel timers, cancel subscriptions, run the stop steps
 * and then the other clean-up tasks, and end the process. The start-up registers these pieces
 * beforehand; a signal from the pipe or a direct call then starts `gracefulExit`. Each task has
 * its own time limit and its errors are logged, so one that hangs in a wait or throws does not
 * keep the rest from running. The fixed pauses add 600 ms to whatever the tasks take.
 */
#include "platform/exit_manager.h"
#include "runtime/log.h"
#include "runtime/log_text.h"

#include "core/completion.h"
#include "runtime/simple_logger.h"

#include "platform/linux/signal_pipe.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <exception>
#include <unistd.h>

namespace kerravo {

namespace {
const QString tag = QStringLiteral("[Windows Exit Manager] ");

// The start-up is still on the stack: nothing unwinds it, so the process
// ends here, with the log written out first.
[[noreturn]] void endNow(int code) {
    // `_exit` runs no exit handlers or static destructors and flushes no stdio buffers, so both
    // flushes must come before it.
    SimpleLogger::instance().flush();
    std::fflush(nullptr);
    ::_exit(code);
}

// Gives a task without a result the value `true`, so that an empty optional from the time limit
// can only mean a timeout. The task is taken by value: the coroutine frame then owns the callable
// and its captures across suspensions.
QCoro::Task<bool> runToEnd(ExitManager::Task task) {
    co_await task();
    co_return true;
}
} // namespace

ExitManager &ExitManager::instance() {
    static ExitManager *manager = new ExitManager; // lives for the process
    return *manager;
}

ExitManager::ExitManager(Options options, QObject *parent) : QObject(parent), options_(std::move(options)) {}

void ExitManager::log(const QString &line) const {
    if (options_.log)
        options_.log(line);
    else
        debugLine(line);
}

void ExitManager::initialize() {
    log(tag + QStringLiteral("Initializing..."));
    auto &pipe = SignalPipe::instance();
    pipe.install();
    // Connected before `release`, so that a signal held back until then finds its receiver. The
    // unique connection keeps a repeated call from starting the exit twice per signal.
    connect(&pipe, &SignalPipe::signalled, this, &ExitManager::onSignal, Qt::UniqueConnection);
    // A signal that came while the start-up had not got here yet.
    pipe.release();
    log(tag + QStringLiteral("Initialized"));
}

void ExitManager::setStopSteps(Task systemProxyOff, Task save, Task stopCore) {
    // Replaces the steps set before, unlike the add functions, which append.
    stopSteps_ = {{QStringLiteral("system proxy off"), std::move(systemProxyOff), stopStepLimit},
                  {QStringLiteral("save"), std::move(save), stopStepLimit},
                  {QStringLiteral("core stopped"), std::move(stopCore), stopStepLimit}};
}

void ExitManager::addCleanupTask(QString name, Task task) {
    cleanups_.append({std::move(name), std::move(task), cleanupLimit});
}

void ExitManager::addTimer(Clock::TimerId timer) {
    timers_.append(timer);
}

void ExitManager::addSubscription(std::function<void()> cancel) {
    subscriptions_.append(std::move(cancel));
}

void ExitManager::onSignal(int signalNumber) {
    log(tag +
        (signalNumber == SIGINT ? QStringLiteral("SIGINT received") : QStringLiteral("SIGTERM received")));
    // The manager is passed as a parameter, not captured: parameters are copied into the coroutine
    // frame, while captures would die with the temporary lambda at the first suspension.
    [](ExitManager *self) -> QCoro::Task<> { co_await self->gracefulExit(); }(this);
}

QCoro::Task<> ExitManager::gracefulExit() {
    if (exiting_) {
        log(tag + QStringLiteral("Already exiting..."));
        co_return;
    }
    // Set before the first suspension, so a second signal that arrives during a pause finds it and
    // returns.
    exiting_ = true;
    log(tag + QStringLiteral("Starting graceful exit..."));
    // The manager lives for the process once it has begun: nothing below
    // checks for its end.
    Clock &c = clock();
    log(tag + QStringLiteral("Showing exit progress..."));

    log(tag + QStringLiteral("Cancelling %1 timers...").arg(timers_.size()));
    for (const auto timer : std::as_const(timers_))
        c.cancel(timer);
    timers_.clear();
    co_await c.sleep(Clock::Duration(50));

    log(tag + QStringLiteral("Cancelling %1 subscriptions...").arg(subscriptions_.size()));
    for (const auto &cancel : std::as_const(subscriptions_)) {
        try {
            cancel();
        } catch (...) {
            log(tag + QStringLiteral("Error cancelling subscription: ") +
                errorText(std::current_exception()));
        }
    }
    subscriptions_.clear();
    co_await c.sleep(Clock::Duration(50));

    // The loop works on a local copy because it suspends between tasks, and a task added meanwhile
    // would change the list under it. Such a late task is not run.
    QList<Named> tasks = stopSteps_ + cleanups_;
    stopSteps_.clear();
    cleanups_.clear();
    log(tag + QStringLiteral("Executing %1 cleanup tasks...").arg(tasks.size()));
    for (const auto &named : tasks) {
        // Calling an empty function would throw; a step left empty is simply passed over.
        if (!named.task)
            continue;
        try {
            QCoro::Task<bool> running = runToEnd(named.task);
            // The limits add up: three stop steps and two clean-up tasks that all time out take 3
            // × 3000 + 2 × 500 = 10000 ms.
            QCoro::Task<std::optional<bool>> limited = withTimeLimit(std::move(running), c, named.limit);
            const std::optional<bool> done = co_await limited;
            if (!done)
                log(tag + QStringLiteral("Cleanup task error: ") + named.name +
                    QStringLiteral(": timed out after %1 ms").arg(named.limit.count()));
        } catch (...) {
            log(tag + QStringLiteral("Cleanup task error: ") + named.name + QStringLiteral(": ") +
                errorText(std::current_exception()));
        }
    }
    co_await c.sleep(Clock::Duration(50));

    log(tag + QStringLiteral("Closing network connections..."));
    co_await c.sleep(Clock::Duration(100));
    log(tag + QStringLiteral("Cleaning up platform channels..."));
    co_await c.sleep(Clock::Duration(50));
    log(tag + QStringLiteral("Releasing window resources..."));
    co_await c.sleep(Clock::Duration(100));
    log(tag + QStringLiteral("Final exit..."));
    co_await c.sleep(Clock::Duration(200));
    // A given `endProcess` goes first. `QCoreApplication::exit` has no effect before the event
    // loop runs, hence the direct end for a signal during start-up.
    if (options_.endProcess)
        options_.endProcess(0);
    else if (inEventLoop_)
        QCoreApplication::exit(0);
    else
        endNow(0);
}

} // namespace kerravo
