/*
 * Drives the optimizer's clean-ups directly and checks which tracked timers and subscriptions
 * survive them. Routine clean-up trims by number and age, deep clean-up goes by name and is
 * limited by the time since the last one, and the memory check looks at how full the image cache
 * is. The last test lets the coordinator run the jobs instead, to see them swapped on entering and
 * leaving the background. Calling initialize matters for the deep clean-up too, because it starts
 * the interval that holds the first one back.
 */
#include "managers_fixture.h"

using namespace kerravo;
using namespace kerravo::test;
using namespace std::chrono_literals;

namespace {
class LongRunningOptimizerTest : public ManagersTest {
protected:
    // Shares ownership of the timers handed out, so they live until the fixture goes, whatever the
    // optimizer does with its entries.
    std::vector<std::shared_ptr<ClockTimer>> keep;
    std::shared_ptr<ClockTimer> runningTimer() {
        auto timer = std::make_shared<ClockTimer>(&clock);
        timer->startRepeating(1h, [] {});
        keep.push_back(timer);
        return timer;
    }
    // Lets the last clean-up lie more than 30 minutes back.
    void ageLastCleanup() { clock.setNowUs(clock.nowUs() + 31LL * 60 * 1'000'000); }
};
} // namespace

TEST_F(LongRunningOptimizerTest, InitializeRegistersItsThreeJobs) {
    optimizer.initialize();
    EXPECT_EQ(coordinator.keys(),
              (QStringList{"LongRunningOptimizer.routineCleanup", "LongRunningOptimizer.memoryCheck",
                           "LongRunningOptimizer.heartbeat"}));
}

TEST_F(LongRunningOptimizerTest, TheRoutineCleanUpKeepsTheTenNewestTimers) {
    optimizer.initialize();
    std::vector<std::shared_ptr<ClockTimer>> timers25;
    for (int i = 0; i < 25; ++i) {
        timers25.push_back(runningTimer());
        optimizer.trackTimer(QStringLiteral("t%1").arg(i), timers25.back());
    }
    // Never started, so it is inactive: it is left out of the logged count, which says 25 and not
    // 26. Of t0 to t24 the ten newest, t15 to t24, stay tracked, and an older one such as t14 is
    // stopped as well as forgotten.
    auto dead = std::make_shared<ClockTimer>(&clock);
    optimizer.trackTimer(QStringLiteral("dead"), dead);
    optimizer.routineCleanup();
    EXPECT_GE(find(QStringLiteral("[LongRunningOptimizer] 定时器过多(25), 清理旧定时器")), 0);
    EXPECT_EQ(optimizer.trackedTimers(), 10);
    EXPECT_EQ(optimizer.trackedTimerNames().first(), QStringLiteral("t15"));
    EXPECT_FALSE(timers25[14]->isActive());
    EXPECT_TRUE(timers25[15]->isActive());
}

TEST_F(LongRunningOptimizerTest, TheRoutineCleanUpEndsPausedSubscriptionsAndPausesSurplusOnes) {
    optimizer.initialize();
    auto page = std::make_shared<FakeSubscription>();
    optimizer.registerSubscription(page);
    std::vector<std::shared_ptr<FakeSubscription>> others;
    for (const char *name : {"proxyWatch", "vpnWatch"}) {
        others.push_back(std::make_shared<FakeSubscription>(QString::fromLatin1(name)));
        optimizer.trackSubscription(QString::fromLatin1(name), others.back());
    }
    // These bring the total to 22: the page, the two named ones and 19 more. The paused one added
    // below makes 23, and ending it leaves 22 again. Pausing a surplus subscription does not
    // untrack it, so the page still counts.
    for (int i = 0; i < 19; ++i) {
        others.push_back(std::make_shared<FakeSubscription>());
        optimizer.trackSubscription(QStringLiteral("s%1").arg(i), others.back());
    }
    auto paused = std::make_shared<FakeSubscription>();
    paused->paused = true;
    optimizer.trackSubscription(QStringLiteral("paused"), paused);

    optimizer.routineCleanup();
    EXPECT_TRUE(paused->cancelled) << "a paused subscription is ended, not resumed";
    EXPECT_EQ(optimizer.trackedSubscriptions(), 22);
    EXPECT_TRUE(page->paused) << "module_config matches no critical word";
    EXPECT_FALSE(others[0]->paused);
    EXPECT_FALSE(others[1]->paused) << "vpn is spared by the pause rule";
    EXPECT_GE(find(QStringLiteral("[LongRunningOptimizer] 暂停订阅: module_config")), 0);
}

TEST_F(LongRunningOptimizerTest, TheDeepCleanUpSparesProxyAndCoreNamesAndRunsOnceInThirtyMinutes) {
    optimizer.initialize();
    // One name holds "core", one "proxy" and one neither, so only uiTick is dropped. The vpn
    // subscription is cancelled here, although the routine clean-up's pause rule spares that word.
    for (const char *name : {"coreTick", "vpnProxyWatch", "uiTick"})
        optimizer.trackTimer(QString::fromLatin1(name), runningTimer());
    auto vpn = std::make_shared<FakeSubscription>(QStringLiteral("vpnWatch"));
    optimizer.trackSubscription(QStringLiteral("vpnWatch"), vpn);
    memory.dataCache().put(QStringLiteral("k"), 1);

    optimizer.deepCleanup();
    EXPECT_EQ(optimizer.trackedTimers(), 3) << "the last clean-up (initialize) is too recent";

    ageLastCleanup();
    optimizer.deepCleanup();
    EXPECT_EQ(optimizer.trackedTimerNames(), (QStringList{"coreTick", "vpnProxyWatch"}));
    EXPECT_TRUE(vpn->cancelled);
    EXPECT_EQ(memory.dataCache().length(), 0);
    EXPECT_EQ(images.maximumSize(), 100);
    EXPECT_EQ(images.maximumSizeBytes(), 50LL << 20);
    EXPECT_EQ(optimizer.gcCount(), 3);

    lines.clear();
    // Ten minutes after a clean-up that did run is still inside the thirty-minute interval, so not
    // even the opening log line may appear.
    advance(10min);
    optimizer.deepCleanup();
    EXPECT_EQ(find(QStringLiteral("执行深度清理")), -1);
}

TEST_F(LongRunningOptimizerTest, ImageCountAboveNinetyPercentOfTheLimitIsPressure) {
    images.setMaximumSize(50);
    // The limit is strict: 45 of 50 is exactly 90 percent and leaves the cache alone, while 46 of
    // 50 is 92 percent, clears it and counts as the one pressure event.
    for (int images_ : {45, 46}) {
        SCOPED_TRACE(images_);
        images.clear();
        fillImages(images_);
        optimizer.memoryCheck();
        EXPECT_EQ(images.currentSize(), images_ > 45 ? 0 : 45);
    }
    EXPECT_EQ(optimizer.pressureCount(), 1);
    EXPECT_GE(find(QStringLiteral("[LongRunningOptimizer] ⚠️ 内存压力: 46/50")), 0);
}

TEST_F(LongRunningOptimizerTest, TheBackgroundSwapsTheRoutineJobForTheSlowCheck) {
    optimizer.initialize();
    coordinator.initialize();
    optimizer.enterBackground();
    EXPECT_FALSE(coordinator.isRegistered(QStringLiteral("LongRunningOptimizer.routineCleanup")));
    EXPECT_TRUE(coordinator.isRegistered(QStringLiteral("LongRunningOptimizer.backgroundLeakCheck")));
    advance(241s); // background checks at 1 s, 121 s and 241 s after entering
    optimizer.exitBackground();
    EXPECT_GE(find(QStringLiteral("[LongRunningOptimizer] 进入前台，后台时长: 0:04:01.000000")), 0);
    EXPECT_TRUE(coordinator.isRegistered(QStringLiteral("LongRunningOptimizer.routineCleanup")));
    EXPECT_FALSE(coordinator.isRegistered(QStringLiteral("LongRunningOptimizer.backgroundLeakCheck")));
}
