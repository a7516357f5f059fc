/*
 * Drives TimerCoordinator through simulated seconds and checks which jobs run on which tick. Jobs
 * are registered under a key made of owner and name, such as T.fast; from initialize() on, each
 * tick runs those whose interval has passed and whose run budget is not spent. Deep background,
 * failing jobs and slow jobs alter that course. The coordinator reports through a line callback,
 * and the tests compare these lines word for word, so a changed message breaks them as surely as a
 * changed schedule.
 */
#include "qt_printers.h"
#include "runtime/timer_coordinator.h"
#include "support/manual_clock.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace kerravo;
using namespace std::chrono_literals;

namespace {

class TimerCoordinatorTest : public ::testing::Test {
protected:
    ManualClock clock;
    QStringList lines;
    // Comes after the clock and the list because it uses both: the callback appends each reported
    // line to the list, which tests clear before the step they want to look at.
    TimerCoordinator coordinator{{&clock, [this](const QString &line) { lines << line; }}};

    // Registers a job that counts its runs into `runs`.
    QString add(const QString &name, std::chrono::microseconds interval, int &runs, bool critical = false,
                int max = 1000) {
        // The job keeps a reference to the caller's counter, so the counter must live as long as
        // ticks may run it. The default budget of 1000 is more than any test here uses up.
        return coordinator.registerTimer(
            QStringLiteral("T"), name, interval, [&runs] { ++runs; }, critical, max);
    }
    void ticks(int n) { clock.advance(std::chrono::seconds(n)); }
};

} // namespace

TEST_F(TimerCoordinatorTest, RunsJobsAtTheirIntervalsOnTheOneSecondTick) {
    int fast = 0, every3 = 0, slow = 0, tenth = 0;
    add("fast", 1s, fast);
    add("every3", 3s, every3);
    add("slow", 30s, slow);
    add("tenth", 100ms, tenth);
    EXPECT_TRUE(lines.contains(QStringLiteral("✅ 注册定时器: T.slow (间隔: 30s, 关键: false)")));
    // The line gives whole seconds, so 100 ms reads as 0s.
    EXPECT_TRUE(lines.contains(QStringLiteral("✅ 注册定时器: T.tenth (间隔: 0s, 关键: false)")));

    ticks(5);
    EXPECT_EQ(fast + every3 + slow + tenth, 0) << "nothing runs before initialize";
    coordinator.initialize();
    EXPECT_TRUE(lines.contains(QStringLiteral("🎯 初始化全局定时器协调中心")));

    ticks(1); // every job is due at the first tick (none has run)
    EXPECT_EQ(fast, 1);
    EXPECT_EQ(every3, 1);
    EXPECT_EQ(slow, 1);
    EXPECT_EQ(tenth, 1);

    // This reaches tick 30. The 3 s job ran on ticks 1, 4, 7 and so on to 28, which makes 10 runs;
    // the 30 s job ran on tick 1 and is due again on tick 31.
    ticks(29);
    EXPECT_EQ(fast, 30);
    EXPECT_EQ(every3, 10);
    EXPECT_EQ(slow, 1);
    EXPECT_EQ(tenth, 30) << "an interval below a second runs once a tick";
    ticks(1);
    EXPECT_EQ(slow, 2);
    // The five seconds before initialize() are not counted.
    EXPECT_EQ(coordinator.tickCount(), 31);
}

TEST_F(TimerCoordinatorTest, ReRegisteringReplacesTheJobAtTheEndWithAFreshBudget) {
    int a = 0, b = 0, a2 = 0;
    add("a", 1s, a, false, 2);
    add("b", 1s, b);
    coordinator.initialize();
    ticks(3);
    EXPECT_EQ(a, 2) << "budget spent";
    EXPECT_EQ(coordinator.executionCount(QStringLiteral("T.a")), 2);

    lines.clear();
    // Same key, new callback: the old job's spent budget must not carry over, so the new one gets
    // its two runs while the old counter stays at 2.
    add("a", 1s, a2, false, 2);
    EXPECT_EQ(lines, (QStringList{QStringLiteral("⚠️ 定时器已存在，将替换: T.a"),
                                  QStringLiteral("❌ 注销定时器: T.a"),
                                  QStringLiteral("✅ 注册定时器: T.a (间隔: 1s, 关键: false)")}));
    // The replaced job loses its place and goes behind T.b.
    EXPECT_EQ(coordinator.keys(), (QStringList{QStringLiteral("T.b"), QStringLiteral("T.a")}));
    ticks(2);
    EXPECT_EQ(a, 2);
    EXPECT_EQ(a2, 2);
}

TEST_F(TimerCoordinatorTest, FiveDueJobsAllRunInOneTickInOrderThroughThePendingQueue) {
    QStringList order;
    // The first direct run drops a job that is waiting in the queue: the queue skips it.
    coordinator.registerTimer(
        QStringLiteral("T"), QStringLiteral("j1"), 10s,
        [&] {
            order << "j1";
            // Changes the set of jobs in the middle of a tick, so a tick must cope with a waiting
            // key that no longer exists.
            coordinator.unregister(QStringLiteral("T.j6"));
        },
        false, 100);
    for (const char *name : {"j2", "j3", "j4", "j5", "j6"}) {
        const QString n = QString::fromLatin1(name);
        coordinator.registerTimer(
            QStringLiteral("T"), n, 10s, [&order, n] { order << n; }, false, 100);
    }
    coordinator.initialize();
    ticks(1);
    EXPECT_EQ(order, (QStringList{"j1", "j2", "j3", "j4", "j5"}));
    // All five last ran on tick 1, so on ticks 2 to 10 fewer than 10 s have passed; tick 11 is the
    // first on which they are due.
    ticks(9);
    EXPECT_EQ(order.size(), 5);
    ticks(1);
    EXPECT_EQ(order.size(), 10) << "all five again, 10 s later";
}

TEST_F(TimerCoordinatorTest, RunBudgetHoldsUntilExitFromDeepBackground) {
    int runs = 0;
    add("budget", 1s, runs, false, 12);
    coordinator.initialize();
    ticks(20);
    // A spent budget stops the runs but leaves the job registered, which is what allows the reset
    // below to revive it.
    EXPECT_EQ(runs, 12);
    EXPECT_TRUE(coordinator.isRegistered(QStringLiteral("T.budget")));

    lines.clear();
    coordinator.exitDeepBackground(); // not in deep background: no line, budgets still reset
    EXPECT_TRUE(lines.isEmpty());
    ticks(20);
    // The second 20 ticks again allow 12 runs: 12 + 12 = 24.
    EXPECT_EQ(runs, 24);
}

TEST_F(TimerCoordinatorTest, FailingJobs) {
    int criticalCalls = 0, badCalls = 0;
    coordinator.registerTimer(
        QStringLiteral("T"), QStringLiteral("bad"), 1s,
        [&] {
            ++badCalls;
            throw std::runtime_error("boom");
        },
        false, 100);
    coordinator.registerTimer(
        QStringLiteral("T"), QStringLiteral("critical"), 30s,
        [&] {
            ++criticalCalls;
            // Not a std::exception, so there is no text to report and the line says "unknown
            // error". The exception must still be caught, or it would leave the tick.
            throw 42;
        },
        true, 100);
    coordinator.initialize();
    lines.clear();
    ticks(1);
    // The order matters: the failure of the first job, its removal, then the second job, which
    // still runs in the same tick.
    EXPECT_EQ(lines, (QStringList{QStringLiteral("❌ 定时器执行出错: T.bad - boom"),
                                  QStringLiteral("⚠️ 非关键定时器出错，自动注销: T.bad"),
                                  QStringLiteral("❌ 注销定时器: T.bad"),
                                  QStringLiteral("❌ 定时器执行出错: T.critical - unknown error")}));
    EXPECT_FALSE(coordinator.isRegistered(QStringLiteral("T.bad")));
    lines.clear();
    // Removing a key that is not registered does nothing and reports nothing.
    coordinator.unregister(QStringLiteral("T.bad"));
    EXPECT_TRUE(lines.isEmpty());

    ticks(4);
    EXPECT_EQ(badCalls, 1);
    EXPECT_EQ(criticalCalls, 5) << "a failing critical job never gets a last run, so it is due every tick";
    // Failed runs are not counted either, so they do not use up the budget.
    EXPECT_EQ(coordinator.executionCount(QStringLiteral("T.critical")), 0);
}

TEST_F(TimerCoordinatorTest, DeepBackgroundRunsOnlyCriticalJobsEvery300Ticks) {
    int critical = 0, plain = 0;
    add("critical", 30s, critical, true);
    add("plain", 30s, plain, false);
    coordinator.initialize();
    ticks(1);
    ASSERT_EQ(critical, 1);
    ASSERT_EQ(plain, 1);

    lines.clear();
    coordinator.enterDeepBackground();
    // The second call finds the mode already on and adds no line.
    coordinator.enterDeepBackground();
    EXPECT_EQ(lines, QStringList{QStringLiteral("🌙 进入深度后台模式 - 只保留关键心跳")});

    // The heartbeat falls on multiples of 300 of the overall tick count, not 300 ticks after
    // entering: one tick had passed before, so 298 more make 299.
    ticks(298); // tick 299
    EXPECT_EQ(critical, 1);
    ticks(1); // tick 300
    EXPECT_EQ(critical, 2);
    EXPECT_TRUE(lines.contains(QStringLiteral("💚 深度后台心跳执行完成")));
    ticks(299);
    EXPECT_EQ(critical, 2);
    ticks(1); // tick 600
    EXPECT_EQ(critical, 3);
    EXPECT_EQ(plain, 1);

    lines.clear();
    coordinator.exitDeepBackground();
    EXPECT_EQ(lines, QStringList{QStringLiteral("☀️ 从深度后台恢复到前台")});
    // Tick 601: the plain job last ran on tick 1 and is long overdue, while the critical one ran a
    // second ago and has 29 s left.
    ticks(1);
    EXPECT_EQ(plain, 2) << "its last run lies far back";
    EXPECT_EQ(critical, 3) << "the heartbeat counts as its last run";
}

TEST_F(TimerCoordinatorTest, WarnsAboutJobsSlowerThanHalfASecond) {
    coordinator.initialize();
    const auto runOnce = [&](const char *name, std::chrono::milliseconds takes) {
        // The job moves the clock itself, so it seems to take that long. A budget of 1 keeps it
        // from running again in later ticks and adding its warning there.
        coordinator.registerTimer(
            QStringLiteral("T"), QString::fromLatin1(name), 10s, [this, takes] { clock.advance(takes); },
            false, 1);
        // Drops the registration line, leaving only what the tick reports.
        lines.clear();
        ticks(1);
        return lines;
    };
    EXPECT_EQ(runOnce("slow", 800ms),
              QStringList{QStringLiteral("⚠️ 定时器执行时间过长: T.slow (800ms)")});
    // Exactly 500 ms is not yet too long.
    EXPECT_EQ(runOnce("edge", 500ms), QStringList{});
}

TEST_F(TimerCoordinatorTest, MeasuresHowLateTheTickFired) {
    coordinator.initialize();
    ticks(3);
    EXPECT_EQ(coordinator.takeMaxTickLatenessUs(), 0);
    clock.setNowUs(clock.nowUs() + 5'000'000); // the UI thread was busy for 5 s
    ticks(1);
    // The fourth tick was due 1 s after the third but fires when 5 s have gone by: 5 - 1 = 4 s
    // late.
    EXPECT_EQ(coordinator.takeMaxTickLatenessUs(), 4'000'000);
    // Reading the value resets it, so each reading covers only the ticks since the one before.
    EXPECT_EQ(coordinator.takeMaxTickLatenessUs(), 0);
}
