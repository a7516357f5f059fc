/*
 * Checks the shutdown sequence in two ways: in a probe process ended by a real signal, where the
 * whole log is compared line by line, and inside the test, where a manual clock, a captured exit
 * call and a collected log replace the real ones. The second way shows that a failing or hanging
 * task does not stop the ones after it.
 */
#include "core/completion.h"
#include "platform/exit_manager.h"

#include "probe_process.h"
#include "support/manual_clock.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace kerravo;

namespace {

const QString tag = QStringLiteral("[Windows Exit Manager] ");

TEST(ExitManager, TerminationSignalRunsTheStopStepsAndEndsWithCodeZero) {
    for (const int signalNumber : {SIGTERM, SIGINT}) {
        test::ProbeProcess probe;
        ASSERT_TRUE(probe.start({QStringLiteral("exit")}));
        // A signal sent before the probe is ready could meet the default action, which kills the
        // process and shows as CrashExit.
        ASSERT_TRUE(probe.waitForLine(QStringLiteral("ready")));
        ::kill(static_cast<pid_t>(probe.process.processId()), signalNumber);
        ASSERT_TRUE(probe.waitForEnd());
        EXPECT_EQ(probe.process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(probe.process.exitCode(), 0);
        const QStringList expected{
            tag + "Initializing...",
            tag + "Initialized",
            "ready",
            tag + (signalNumber == SIGTERM ? "SIGTERM received" : "SIGINT received"),
            tag + "Starting graceful exit...",
            tag + "Showing exit progress...",
            tag + "Cancelling 0 timers...",
            tag + "Cancelling 0 subscriptions...",
            tag + "Executing 3 cleanup tasks...",
            "step system proxy off",
            "step save",
            "step core stopped",
            tag + "Closing network connections...",
            tag + "Cleaning up platform channels...",
            tag + "Releasing window resources...",
            tag + "Final exit...",
            "exit code 0",
        };
        EXPECT_EQ(probe.lines, expected);
    }
}

TEST(ExitManager, RunsOnceAndATaskThatHangsCostsOnlyItsLimit) {
    ManualClock clock;
    QStringList lines;
    std::optional<int> exitCode;
    ExitManager manager({&clock, [&](int code) { exitCode = code; }, [&](const QString &l) { lines << l; }});
    // Nothing completes this, so the wait ends only when the manager gives up on the task.
    auto never = std::make_shared<Completion<bool>>();
    bool proxyOff = false, afterHang = false;
    manager.setStopSteps(
        [&]() -> QCoro::Task<> {
            proxyOff = true;
            co_return;
        },
        // Saving throws: the core is still stopped after it.
        []() -> QCoro::Task<> {
            throw std::runtime_error("disk full");
            // The unreachable co_return makes the lambda a coroutine, so the exception ends up in
            // the task instead of leaving the call itself.
            co_return;
        },
        {});
    manager.addCleanupTask(QStringLiteral("hangs"),
                           [never, &clock]() -> QCoro::Task<> { co_await never->wait(clock); });
    manager.addCleanupTask(QStringLiteral("after"), [&]() -> QCoro::Task<> {
        afterHang = true;
        co_return;
    });

    manager.gracefulExit();
    manager.gracefulExit();
    EXPECT_TRUE(lines.contains(tag + "Already exiting..."));
    clock.advance(Clock::Duration(100));
    EXPECT_TRUE(proxyOff);
    EXPECT_TRUE(lines.contains(tag + "Cleanup task error: save: disk full"));
    EXPECT_FALSE(afterHang);
    // The limit counts from the start of the hanging task, at 100 ms: at 599 it still has 1 ms
    // left, at 600 it is given up and the next task runs.
    clock.advance(Clock::Duration(499));
    EXPECT_FALSE(afterHang);
    clock.advance(Clock::Duration(1));
    EXPECT_TRUE(afterHang);
    EXPECT_TRUE(lines.contains(tag + "Cleanup task error: hangs: timed out after 500 ms"));
    // The later phases also wait on the clock, so no exit code is set until it moves on.
    EXPECT_FALSE(exitCode);
    clock.advance(Clock::Duration(1000));
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(lines.count(tag + "Starting graceful exit..."), 1);
}

} // namespace
