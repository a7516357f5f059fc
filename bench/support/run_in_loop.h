#pragma once

#include <QEventLoop>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <type_traits>

namespace kerravo::bench {

namespace detail {
template <typename Result> struct LoopRun {
    std::optional<Result> result;
    bool done = false;
    QEventLoop *loop = nullptr; // while runInLoop waits
};

// Owns the task and shares its outcome: a task that outlives its limit writes
// only into memory that is still alive.
template <typename T, typename Result>
QCoro::Task<> driveInLoop(QCoro::Task<T> task, std::shared_ptr<LoopRun<Result>> run) {
    if constexpr (std::is_void_v<T>) {
        co_await task;
        run->result = true;
    } else {
        run->result = co_await task;
    }
    run->done = true;
    if (run->loop)
        run->loop->quit();
}
} // namespace detail

// Runs `task` in an event loop that sleeps until something happens, as the
// programs' own loops do, and gives its result, or nothing after `limitMs`.
// (The tests' runTask polls without sleeping: fine for a test, but measured
// here it would add its own spinning to every figure.)
template <typename T> auto runInLoop(QCoro::Task<T> task, int limitMs = 60000) {
    using Result = std::conditional_t<std::is_void_v<T>, bool, T>;
    auto run = std::make_shared<detail::LoopRun<Result>>();
    detail::driveInLoop<T, Result>(std::move(task), run);
    if (!run->done) {
        QEventLoop loop;
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
        run->loop = &loop;
        limit.start(limitMs);
        loop.exec();
        run->loop = nullptr;
    }
    return std::move(run->result);
}

} // namespace kerravo::bench
