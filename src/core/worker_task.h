#pragma once

#include "core/completion.h"
#include "core/core_service.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroTask>

#include <exception>
#include <memory>
#include <variant>

namespace kerravo {

inline constexpr Clock::Duration workerTaskLimit{60000};

// Runs `task` on a short-lived worker thread and gives its result. The task
// gets its input by value in its captures and returns its result by value.
// Past 60 s the call fails with a time-out naming the label; the worker is not
// stopped and its late result is dropped. A failure of the task is passed on
// with its message.
template <typename Task>
auto runWorkerTask(QString label, Task task, Clock *clock = nullptr)
    -> QCoro::Task<std::invoke_result_t<Task>> {
    using T = std::invoke_result_t<Task>;
    using Outcome = std::variant<T, QString>;
    QFuture<Outcome> future = QtConcurrent::run([task = std::move(task)]() mutable -> Outcome {
        try {
            return Outcome(std::in_place_index<0>, task());
        } catch (const std::exception &e) {
            return Outcome(std::in_place_index<1>, QString::fromUtf8(e.what()));
        }
    });
    auto watcher = std::make_unique<QFutureWatcher<Outcome>>();
    watcher->setFuture(future);
    Clock &c = clock ? *clock : Clock::instance();
    bool finished = future.isFinished();
    if (!finished)
        finished = co_await waitForSignal(watcher.get(), &QFutureWatcherBase::finished, c, workerTaskLimit);
    if (!finished)
        throw CoreError(
            QStringLiteral("%1 timed out after %2 s").arg(label).arg(workerTaskLimit.count() / 1000));
    Outcome outcome = future.result();
    if (auto *error = std::get_if<1>(&outcome))
        throw CoreError(*error);
    co_return std::move(std::get<0>(outcome));
}

} // namespace kerravo
