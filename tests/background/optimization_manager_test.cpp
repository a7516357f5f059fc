/*
 * Exercises the top-level manager that steers the others through lifecycle changes. A pause sends
 * them to the background and sets up clean-up stages by time away; a resume measures that time,
 * picks one of four ways back and must end with all of them in the foreground. The coordination
 * check and health monitor are called by hand, to test their decisions apart from their schedule.
 * State carries over between the cases of a loop, so logs are cleared and counters compared with
 * that in mind.
 */
#include "managers_fixture.h"

using namespace kerravo;
using namespace kerravo::test;
using namespace std::chrono_literals;

namespace {
class OptimizationManagerTest : public ManagersTest {
protected:
    // Every test starts with the manager already initialized, so a further initialize call without
    // a dispose is a repeat.
    void SetUp() override { ultimate.initialize(); }
    void pause() { ultimate.onLifecycleChanged(AppLifecycleState::paused); }
    void resume() { ultimate.onLifecycleChanged(AppLifecycleState::resumed); }
    // Each manager has its own sign of the background, so all are asked: a way back that forgot
    // one of them would show up here.
    void expectForeground() {
        EXPECT_FALSE(timers.isInBackground());
        EXPECT_TRUE(boom.isQueueProcessing());
        EXPECT_FALSE(boom.hasTimer(QStringLiteral("background_monitor")));
        EXPECT_FALSE(resources.isInBackground());
        EXPECT_FALSE(optimizer.isInBackground());
    }
};
} // namespace

TEST_F(OptimizationManagerTest, TheTimeAwayPicksTheWayBackAndEveryWayEndsInTheForeground) {
    struct Case {
        int seconds;
        QString path;
    };
    // Each pair sits on the edge of a range: 299 s is still fast and 300 s normal, 1799 s deep and
    // 1800 s critical. The logged minutes are rounded down, so 299 s reads as 4 and 1799 s as 29.
    const std::vector<Case> cases = {
        {299, "[Ultimate] 执行快速恢复"},
        {300, "[Ultimate] 执行正常恢复"},
        {1799, "[Ultimate] 执行深度恢复"},
        {1800, "[Ultimate] 执行关键恢复 - 完全重置"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.seconds);
        pause();
        advance(std::chrono::seconds(c.seconds));
        lines.clear();
        resume();
        EXPECT_GE(find(QStringLiteral("[Ultimate] 应用恢复，后台时长: %1分钟").arg(c.seconds / 60)), 0);
        EXPECT_GE(find(c.path), 0);
        // Parts of the way back run after a delay, so the clock has to move before the foreground
        // is checked.
        advance(3s);
        expectForeground();
    }
    EXPECT_GE(
        find(QStringLiteral("[Ultimate] 执行清理策略: {memoryLevel: aggressive, resourceLevel: complete, "
                            "keepServices: [proxy, core]}")),
        0);
    // The totals cover all four cases, so a count of one shows that the resource reset and the
    // emergency clean-up were not repeated by the milder ways back.
    EXPECT_EQ(ultimate.statistics()["emergencyCleanups"], 1);
    EXPECT_EQ(ultimate.statistics()["resourceResets"], 1);
}

TEST_F(OptimizationManagerTest, AResumeWithoutAPauseTakesTheFastPath) {
    pause();
    resume();
    // Ten minutes in the foreground must not count as time away. The first resume used up the
    // pause time, so the second reports 0 minutes; measured from the old pause it would be 10 and
    // take the normal path.
    advance(10min);
    lines.clear();
    resume();
    EXPECT_GE(find(QStringLiteral("[Ultimate] 应用恢复，后台时长: 0分钟")), 0);
    EXPECT_GE(find(QStringLiteral("[Ultimate] 执行快速恢复")), 0);
}

TEST_F(OptimizationManagerTest, AfterDisposeAndInitializeTheFastPathStillRestores) {
    ultimate.dispose();
    ultimate.initialize();
    EXPECT_FALSE(ultimate.isDisposed());
    pause();
    advance(10s);
    resume();
    // The fast path has to finish within 200 ms, even after the manager was taken down and set up
    // again.
    advance(200ms);
    expectForeground();
    EXPECT_GE(find(QStringLiteral("[LongRunningOptimizer] 进入前台，后台时长")), 0);
}

TEST_F(OptimizationManagerTest, TheStagesRunByTimeAwayAndOnlyWhilePaused) {
    pause();
    // 36 minutes passes the stages at 5, 15 and 30 minutes and the monitor's limit at 35, and each
    // must act exactly once.
    advance(36min);
    EXPECT_EQ(count(QStringLiteral("[Ultimate] 后台5分钟 - 执行轻度清理")), 1);
    EXPECT_EQ(count(QStringLiteral("[Ultimate] 后台15分钟 - 执行中度清理")), 1);
    EXPECT_EQ(count(QStringLiteral("[Ultimate] 后台30分钟 - 执行重度清理")), 1);
    EXPECT_EQ(count(QStringLiteral("║            紧急清理启动")), 1) << "the guard's monitor at 35 minutes";
    EXPECT_EQ(ultimate.statistics()["memoryCleanups"], 1);
    resume();
    advance(3s);

    lines.clear();
    pause();
    advance(1min);
    resume();
    advance(10min);
    EXPECT_EQ(count(QStringLiteral("后台5分钟")), 0) << "a stage after the resume does nothing";

    pause();
    advance(2min);
    pause(); // replaces the pending stages
    // Six minutes after the first pause but four after the second, so a stage left from the first
    // would have fired by now. One minute more makes five from the second pause, and the light
    // stage runs once.
    advance(4min);
    EXPECT_EQ(count(QStringLiteral("后台5分钟")), 0);
    advance(1min);
    EXPECT_EQ(count(QStringLiteral("后台5分钟")), 1);
}

TEST_F(OptimizationManagerTest, HiddenOnlyRecordsTheStateAndASecondInitializeDoesNothing) {
    lines.clear();
    ultimate.onLifecycleChanged(AppLifecycleState::hidden);
    // The whole list is compared, so the same transition is expected twice and no clean-up or
    // pause line may join it.
    EXPECT_EQ(lines, (QStringList{
                         "[Ultimate] 生命周期变化: AppLifecycleState.resumed -> AppLifecycleState.hidden",
                         "[Ultimate] 生命周期变化: AppLifecycleState.resumed -> AppLifecycleState.hidden"}));
    lines.clear();
    ultimate.initialize();
    EXPECT_TRUE(lines.isEmpty());
}

TEST_F(OptimizationManagerTest, TheCoordinationCheckMaintainsByRunningTime) {
    const qint64 hour = 3600LL * 1'000'000;
    const qint64 start = clock.nowUs();
    struct Case {
        qint64 running;
        bool paused;
        int routine;
        int deep;
    };
    // Seven hours brings nothing while paused and routine work otherwise; five hours is too short,
    // and thirteen brings deep work instead of routine work, not both.
    for (const Case &c : std::vector<Case>{{7 * hour, true, 0, 0},
                                           {5 * hour, false, 0, 0},
                                           {7 * hour, false, 1, 0},
                                           {13 * hour, false, 0, 1}}) {
        SCOPED_TRACE(c.running / hour);
        ultimate.onLifecycleChanged(c.paused ? AppLifecycleState::paused : AppLifecycleState::inactive);
        // Set from the fixed start, not added to the previous row, so the clock may step back from
        // seven hours to five.
        clock.setNowUs(start + c.running);
        lines.clear();
        const int queued = boom.queueLength();
        ultimate.coordinationCheck();
        EXPECT_EQ(count(QStringLiteral("[Ultimate] 执行例行维护")), c.routine);
        EXPECT_EQ(count(QStringLiteral("[Ultimate] 执行深度维护")), c.deep);
        // Routine maintenance queues two tasks. The growth is measured, so tasks still waiting
        // from an earlier row do not distort it.
        EXPECT_EQ(boom.queueLength() - queued, 2 * c.routine);
        EXPECT_EQ(boom.pendingUpdates(), c.deep);
    }
}

TEST_F(OptimizationManagerTest, TheHealthMonitorRepairsPressureAndTooManyTimers) {
    // Registers the channel handler; without it the pressure notice below would reach nobody.
    memory.initialize();
    ultimate.healthMonitor();
    EXPECT_EQ(find(QStringLiteral("检测到异常")), -1);

    channel.deliver(QStringLiteral("memoryPressure"));
    EXPECT_EQ(ultimate.status()["memoryStatus"]["level"], "critical");
    ultimate.healthMonitor();
    EXPECT_GE(find(QStringLiteral("[Ultimate] 执行紧急内存清理")), 0);
    // Pressure must be over before the second half, or the monitor would run the memory repair
    // again and the last expectation would fail.
    advance(1s); // the release pass ends the pressure

    // Naming each timer after the current count gives a new key every time, so the count rises to
    // 21 and the loop ends.
    while (boom.timerCount() < 21)
        boom.createTimer(QStringLiteral("t%1").arg(boom.timerCount()), 1h, [] {});
    lines.clear();
    ultimate.healthMonitor();
    EXPECT_GE(find(QStringLiteral("[Ultimate] 修复资源泄漏")), 0);
    EXPECT_EQ(find(QStringLiteral("[Ultimate] 执行紧急内存清理")), -1);
}

TEST_F(OptimizationManagerTest, TheStatusNamesItsPartsInOrder) {
    advance(90s);
    const ordered_json status = ultimate.status();
    std::vector<std::string> keys;
    // ordered_json keeps keys in the order they were inserted, so the walk shows the order in
    // which status builds its parts; a plain json object would sort them by name.
    for (auto it = status.begin(); it != status.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys,
              (std::vector<std::string>{"runningTime", "currentState", "memoryStatus", "resourceStatus",
                                        "boomStatus", "timerStatus", "leakReport", "performanceMetrics"}));
    EXPECT_EQ(status["runningTime"], "0:01:30.000000");
    EXPECT_EQ(status["currentState"], "AppLifecycleState.resumed");
}
