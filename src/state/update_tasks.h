#pragma once

#include "runtime/clock.h"

#include <QList>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace kerravo {

// The periodic work while the proxy runs (run time, traffic): one pass of
// every task, each waited for in turn, then a 1 s pause, then the next pass.
// Passes never overlap because the one-shot timer is re-armed only after a
// pass has ended.
class UpdateTasks {
public:
    using Task = std::function<QCoro::Task<>()>;
    static constexpr Clock::Duration interval{1000};

    explicit UpdateTasks(Clock *clock = nullptr) : timer_(clock ? *clock : Clock::instance()) {}

    // While a pass is pending nothing changes (given tasks are dropped).
    // Otherwise given tasks replace the list; a non-empty list arms the timer.
    void run(std::optional<QList<Task>> tasks = std::nullopt);
    // Cancels a pending pass; the task list is kept for a later run().
    void stop();

    bool isPending() const { return timer_.isActive(); }
    const QList<Task> &tasks() const { return tasks_; }

private:
    void startTimer();
    QCoro::Task<> onTimer();
    QCoro::Task<> runAll();

    ClockTimer timer_;
    QList<Task> tasks_;
    bool stopped_ = false;
};

} // namespace kerravo
