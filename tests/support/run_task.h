#pragma once

// Test helpers: run a coroutine to completion on the event loop with a limit,
// and find the shared fixtures and built programs.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>
#include <type_traits>

namespace kerravo::test {

// Runs `task` while processing events until it completes or `limitMs` of real
// time have passed. Returns the result, or nothing on time-out.
template <typename T>
auto runTask(QCoro::Task<T> task, int limitMs = 10000) {
    using Result = std::conditional_t<std::is_void_v<T>, bool, T>;
    std::optional<Result> result;
    bool done = false;
    auto wrapper = [&]() -> QCoro::Task<> {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            result = true;
        } else {
            result = co_await task;
        }
        done = true;
    };
    auto running = wrapper();
    QDeadlineTimer deadline(limitMs);
    while (!done && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    return result;
}

// Processes events until `pred` holds or `limitMs` passed; returns whether it held.
template <typename Pred>
bool waitUntil(Pred pred, int limitMs = 10000) {
    QDeadlineTimer deadline(limitMs);
    while (!pred()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

inline QString sharedDir() {
    const QString env = qEnvironmentVariable("KERRAVO_SHARED_DIR");
    return env.isEmpty() ? QStringLiteral(KERRAVO_SHARED_DIR_DEFAULT) : env;
}

inline QString binDir() {
    const QString env = qEnvironmentVariable("KERRAVO_BIN_DIR");
    return env.isEmpty() ? QStringLiteral(KERRAVO_BIN_DIR_DEFAULT) : env;
}

} // namespace kerravo::test
