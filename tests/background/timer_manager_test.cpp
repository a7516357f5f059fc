/*
 * Drives a timer registry with a clock the test moves by hand, and checks what happens on the way
 * to the background, to deep background and back. Timers are registered, the clock is advanced so
 * that they fire, and the results are read from the callbacks' counters, the captured log lines,
 * the status record and the coordinator's registrations. Log lines pile up over a test, so they
 * are cleared before a step that must be silent.
 */
#include "background_fixture.h"
#include "runtime/background/timer_manager.h"

using namespace kerravo;
using namespace kerravo::test;
using namespace std::chrono_literals;

namespace {
class TimerManagerTest : public BackgroundTest {
protected:
    TimerManager timers{{&clock, &coordinator, out}};
};
} // namespace

TEST_F(TimerManagerTest, AnEmptyRegistryStillLogsItsModeChanges) {
    timers.enterBackground();
    EXPECT_EQ(lines, (QStringList{QStringLiteral("[TimerManager] 进入后台模式"),
                                  QStringLiteral("[TimerManager] 暂停了 0 个非关键定时器")}));
    lines.clear();
    timers.exitDeepBackground();
    EXPECT_TRUE(lines.isEmpty()) << "no deep background to leave: nothing logged, nothing registered";
    EXPECT_FALSE(coordinator.isRegistered(QStringLiteral("UnifiedTimerManager.cleanup")));
    EXPECT_TRUE(timers.findLeaks().isEmpty());
    EXPECT_TRUE(lines.isEmpty());

    timers.enterDeepBackground();
    lines.clear();
    // The clear above leaves the second entry alone to be judged, and it must be silent. Leaving a
    // deep background that was really entered registers the cleanup, unlike the exit tried
    // earlier.
    timers.enterDeepBackground();
    EXPECT_TRUE(lines.isEmpty());
    timers.exitDeepBackground();
    EXPECT_TRUE(coordinator.isRegistered(QStringLiteral("UnifiedTimerManager.cleanup")));
    EXPECT_FALSE(timers.isInDeepBackground());
}

TEST_F(TimerManagerTest, BackgroundPausesTheNonCriticalTimersAndTheForegroundResumesThem) {
    int plain = 0, critical = 0;
    timers.registerTimer(
        QStringLiteral("plain"), 1s, [&] { ++plain; }, true, false);
    timers.registerTimer(
        QStringLiteral("critical"), 1s, [&] { ++critical; }, true, true);
    timers.registerTimer(
        QStringLiteral("once"), 1s, [] {}, false, false);
    advance(2s);
    EXPECT_EQ(plain, 2);
    timers.enterBackground(); // the fired one-shot is cleaned up with it
    EXPECT_GE(find(QStringLiteral("[TimerManager] 暂停了 1 个非关键定时器")), 0);
    EXPECT_GE(find(QStringLiteral("[TimerManager] 清理了 1 个定时器")), 0);
    // The critical timer runs on: 2 runs before the switch and 5 after it make 7, while the paused
    // one stays at 2.
    advance(5s);
    EXPECT_EQ(plain, 2);
    EXPECT_EQ(critical, 7);
    EXPECT_TRUE(timers.isPaused(QStringLiteral("plain")));

    timers.exitBackground();
    EXPECT_GE(find(QStringLiteral("[TimerManager] 恢复了 1 个定时器")), 0);
    advance(1s);
    EXPECT_EQ(plain, 3);

    const ordered_json status = timers.status();
    std::vector<std::string> keys;
    for (auto it = status.begin(); it != status.end(); ++it)
        keys.push_back(it.key());
    // Compares the keys in their written order, which ordered_json keeps.
    EXPECT_EQ(keys, (std::vector<std::string>{"totalTimers", "activeTimers", "pausedTimers", "criticalTimers",
                                              "totalCreated", "totalCleaned", "isInBackground",
                                              "isInDeepBackground", "lastCleanup", "executionCounts"}));
    // 3 created less the 1 cleaned one-shot leaves 2.
    EXPECT_EQ(status["totalTimers"], 2);
    EXPECT_EQ(status["totalCreated"], 3);
    EXPECT_EQ(status["totalCleaned"], 1);
    EXPECT_EQ(status["executionCounts"]["plain"], 3);
}

TEST_F(TimerManagerTest, ALongRunningBusyTimerLooksLeaked) {
    timers.registerTimer(
        QStringLiteral("busy"), 1s, [] {}, true, false);
    timers.registerTimer(
        QStringLiteral("slow"), 60s, [] {}, true, false);
    timers.registerTimer(
        QStringLiteral("watch"), 1s, [] {}, true, true);
    advance(29min);
    EXPECT_TRUE(timers.findLeaks().isEmpty()) << "young timers are no leak";
    // After 31 minutes the 1 s timers have had time for 1860 runs and the 60 s one for 31. Neither
    // the slow timer nor the critical one is reported, so age alone does not make a leak.
    advance(2min);
    EXPECT_EQ(timers.findLeaks(), QStringList{QStringLiteral("busy")});
    EXPECT_GE(find(QStringLiteral("[TimerManager] ⚠️ 检测到 1 个可能的定时器泄漏: [busy]")),
              0);
}
