#pragma once

// Test helpers: run a coroutine to completion on the event loop with a limit,
// and find the shared fixtures and built programs.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>
#include <type_traits>

namespace kerravo::test {

// Called when runTask gives up on a task; the test main fails the test there.
inline void (*&taskTimeoutHandler())(int limitMs) {
    static void (*handler)(int) = nullptr;
    return handler;
}

namespace detail {
template <typename Result> struct TaskRun {
    std::optional<Result> result;
    bool done = false;
    QPointer<QEventLoop> loop; // ended when the task is done (runInLoop)
};

// The frame owns the task and shares its outcome, so a task that outlives
// runTask's time limit writes only into memory that is still alive.
template <typename T, typename Result>
QCoro::Task<> driveTask(QCoro::Task<T> task, std::shared_ptr<TaskRun<Result>> run) {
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

// Handles the events pending, or sleeps until the next one, at most 5 ms
// (its own timer), so that a test waiting on another program leaves the
// processor to that program. processEvents with a time limit returns at once
// when nothing is pending: a loop of such calls would spin, which on a
// machine of few cores slows the programs the test waits for.
class EventWait {
public:
    EventWait() {
        tick_.setTimerType(Qt::PreciseTimer);
        tick_.start(5);
    }
    void next() { QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents); }

private:
    QTimer tick_;
};

// Runs `task` while processing events until it completes or `limitMs` of real
// time have passed. Returns the result, or nothing on time-out, which also
// fails the running test; the task then runs on by itself.
template <typename T> auto runTask(QCoro::Task<T> task, int limitMs = 10000) {
    using Result = std::conditional_t<std::is_void_v<T>, bool, T>;
    auto run = std::make_shared<detail::TaskRun<Result>>();
    detail::driveTask<T, Result>(std::move(task), run);
    QDeadlineTimer deadline(limitMs);
    EventWait wait;
    while (!run->done && !deadline.hasExpired())
        wait.next();
    if (!run->done) {
        if (auto handler = taskTimeoutHandler())
            handler(limitMs);
        return std::optional<Result>();
    }
    return std::move(run->result);
}

// Like runTask, in an event loop that sleeps until something happens, as the
// programs' own loops do (for benchmarks: runTask's 5 ms tick would add its
// own wake-ups to every figure). Gives nothing after `limitMs`, without failing a test.
template <typename T> auto runInLoop(QCoro::Task<T> task, int limitMs = 60000) {
    using Result = std::conditional_t<std::is_void_v<T>, bool, T>;
    auto run = std::make_shared<detail::TaskRun<Result>>();
    detail::driveTask<T, Result>(std::move(task), run);
    if (!run->done) {
        QEventLoop loop;
        QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
        run->loop = &loop;
        loop.exec();
    }
    return std::move(run->result);
}

// Processes events until `pred` holds or `limitMs` passed; returns whether it held.
// What has already arrived (a socket's unread lines) is taken in before the
// first look, so a condition on it never reads an older state than is there.
template <typename Pred> bool waitUntil(Pred pred, int limitMs = 10000) {
    QDeadlineTimer deadline(limitMs);
    QCoreApplication::processEvents();
    EventWait wait;
    while (!pred()) {
        if (deadline.hasExpired())
            return false;
        wait.next();
    }
    return true;
}

// Reads a running program's output into `output` until it holds `text`
// (true), the program ends or `limitMs` passes (false).
inline bool waitForOutput(QProcess &program, QByteArray &output, const QByteArray &text, int limitMs) {
    return waitUntil(
               [&] {
                   output += program.readAll();
                   return output.contains(text) || program.state() == QProcess::NotRunning;
               },
               limitMs) &&
           output.contains(text);
}

// Like waitUntil, moving `clock` (a manual clock) on 100 ms for every 20 ms of
// real time, so that steps waiting on it (debounced ones, pauses) go on.
template <typename ManualClockT, typename Pred>
bool waitAdvancing(ManualClockT &clock, Pred pred, int limitMs = 60000) {
    QDeadlineTimer deadline(limitMs);
    while (!pred() && !deadline.hasExpired()) {
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
        clock.advance(std::chrono::milliseconds(100));
    }
    return pred();
}

// The built programs: KERRAVO_BIN_DIR (ctest sets it), else the bin/ folder
// beside the one this program lies in (tests lie in bin/, benchmarks in bench/).
// Found at run time, so no build folder's path is compiled in and a clone in
// another folder takes the compiler cache's objects.
inline QString binDir() {
    const QString env = qEnvironmentVariable("KERRAVO_BIN_DIR");
    if (!env.isEmpty())
        return env;
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../bin"));
}

namespace detail {
// A path the configure step wrote for programs run by hand into
// kerravo-test-paths beside bin/ ("KEY=PATH" lines).
inline QString configuredPath(const char *key) {
    QFile file(binDir() + QStringLiteral("/../kerravo-test-paths"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    const QByteArray prefix = QByteArray(key) + '=';
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line.startsWith(prefix))
            return QString::fromUtf8(line.mid(prefix.size()));
    }
    return {};
}

inline QString path(const char *env, const char *key) {
    const QString value = qEnvironmentVariable(env);
    return value.isEmpty() ? configuredPath(key) : value;
}
} // namespace detail

// The folder whose fixtures/ the tests read: KERRAVO_SHARED_DIR, else the
// configured one.
inline QString sharedDir() {
    return detail::path("KERRAVO_SHARED_DIR", "shared");
}

// The checkout, for the few tests that read a file of its own.
inline QString sourceDir() {
    return detail::path("KERRAVO_SOURCE_DIR", "source");
}

} // namespace kerravo::test
