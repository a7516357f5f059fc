/*
 * Runs a list of coroutine tasks one after another, then arms a one-shot timer for the next pass.
 * run() arms the first pass and onTimer() the later ones, unless stop() has set stopped_ or the
 * list is empty. A task's exception ends its pass but not the repetition.
 */
#include "state/update_tasks.h"

#include "runtime/log.h"

#include <stdexcept>

namespace kerravo {

void UpdateTasks::run(std::optional<QList<Task>> tasks) {
    if (timer_.isActive())
        return;
    stopped_ = false;
    if (tasks)
        tasks_ = std::move(*tasks);
    if (!tasks_.isEmpty())
        startTimer();
}

void UpdateTasks::stop() {
    timer_.stop();
    // A pass that is running now must not arm the next one after a stop.
    stopped_ = true;
}

void UpdateTasks::startTimer() {
    timer_.startSingleShot(interval, [this] { onTimer(); });
}

QCoro::Task<> UpdateTasks::onTimer() {
    stopped_ = false;
    try {
        co_await runAll();
    } catch (const std::exception &e) {
        appLine(QStringLiteral("Update task error: ") + QString::fromUtf8(e.what()), LogLevel::warning);
    } catch (...) {
        appLine(QStringLiteral("Update task error: unknown error"), LogLevel::warning);
    }
    if (!tasks_.isEmpty() && !timer_.isActive() && !stopped_)
        startTimer();
}

QCoro::Task<> UpdateTasks::runAll() {
    // A copy, so that run() can replace tasks_ during a wait without upsetting this loop; a list
    // of another size ends the pass.
    const QList<Task> pass = tasks_;
    for (const Task &task : pass) {
        co_await task();
        if (tasks_.size() != pass.size())
            throw std::runtime_error("Concurrent modification during iteration");
    }
}

} // namespace kerravo
