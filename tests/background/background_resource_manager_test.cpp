/*
 * Checks what the resource manager pauses, clears and keeps when the app goes to the background,
 * and how it brings things back. Each test starts with one fake subscription registered; entering
 * the background pauses it and shrinks the image cache, and restore() undoes this in timed steps
 * on the manual clock. Restoring only has an effect after entering, so the tests call the two in
 * that order and then advance the clock far enough for the steps they check.
 */
#include "managers_fixture.h"
#include "support/run_task.h"

#include <QCoreApplication>

using namespace kerravo;
using namespace kerravo::test;
using namespace std::chrono_literals;

namespace {
class BackgroundResourceManagerTest : public ManagersTest {
protected:
    std::shared_ptr<FakeSubscription> page = std::make_shared<FakeSubscription>();
    void SetUp() override { resources.registerSubscription(page); }
};
} // namespace

TEST_F(BackgroundResourceManagerTest, EnteringPausesOnceAndRestoringWithoutEnteringDoesNothing) {
    EXPECT_EQ(lines.last(), QStringLiteral("[BackgroundResource] 注册订阅: module_config"));
    lines.clear();
    resources.restore();
    EXPECT_TRUE(lines.isEmpty());

    resources.enterBackground();
    EXPECT_TRUE(page->paused);
    EXPECT_EQ(resources.pausableTaskNames(),
              (QStringList{"traffic_update", "delay_test", "ip_check", "notice_check"}));
    EXPECT_GE(find(QStringLiteral("[BackgroundResource] 暂停流量更新")), 0);
    const QString banner = lines[find(QStringLiteral("进入后台模式 - 资源管理"))];
    EXPECT_TRUE(banner.contains(QStringLiteral("║ 保留代理: true\n║ 活动定时器: 0\n║ 活动订阅: 1\n")));
    const qsizetype before = lines.size();
    // A second call while already in the background must add no line, as a repeated entry would
    // otherwise pause and report everything twice.
    resources.enterBackground();
    EXPECT_EQ(lines.size(), before);
}

TEST_F(BackgroundResourceManagerTest, TheCacheStepClearsMoreThanTenImages) {
    for (int images_ : {10, 11}) {
        SCOPED_TRACE(images_);
        // Set anew in each pass, because the clean-up can lower the limit. Ten images are left
        // alone with the limit at 1000; with eleven the cache is emptied and the limit drops to
        // 10.
        images.setMaximumSize(1000);
        images.clear();
        fillImages(images_);
        resources.deepCleanup();
        EXPECT_EQ(images.currentSize(), images_ > 10 ? 0 : 10);
        EXPECT_EQ(images.maximumSize(), images_ > 10 ? 10 : 1000);
    }
}

TEST_F(BackgroundResourceManagerTest, RestoreBringsThePausedSubscriptionsBackStepByStep) {
    auto second = std::make_shared<FakeSubscription>(QStringLiteral("second"));
    resources.registerSubscription(second);
    images.setMaximumSize(1000);
    fillImages(20);
    resources.enterBackground();
    EXPECT_EQ(images.maximumSize(), 10);
    advance(10s);
    lines.clear();

    resources.restore();
    EXPECT_TRUE(lines[0].contains(QStringLiteral("║ 后台时长: 10秒\n║ 代理状态: 运行中\n")));
    // Counted from restore(), the image limit rises at 100 ms, the first subscription resumes at
    // 300 ms and the second at 350 ms, in the order they were registered.
    advance(100ms);
    EXPECT_EQ(images.maximumSize(), 100);
    EXPECT_TRUE(page->paused);
    advance(200ms);
    EXPECT_FALSE(page->paused);
    EXPECT_TRUE(second->paused);
    advance(50ms);
    EXPECT_FALSE(second->paused);
    advance(749ms); // 1,000 ms plus 50 ms for each of the two, less 1 ms
    EXPECT_EQ(find(QStringLiteral("[BackgroundResource] 前台恢复完成")), -1);
    advance(1ms);
    EXPECT_GE(find(QStringLiteral("[BackgroundResource] 前台恢复完成")), 0);
}

TEST_F(BackgroundResourceManagerTest, TheTimeOutAndTheDeepCleanUpHoldThePagesSubscriptionForTheRestore) {
    struct Case {
        const char *name;
        std::function<void()> release;
    };
    // Both ways of releasing resources in the background must leave the subscription paused and
    // registered, since a cancelled one could not be resumed by restore().
    const std::vector<Case> cases = {
        {"30-minute time-out", [this] { advance(30min); }},
        {"deep clean-up", [this] { resources.deepCleanup(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        resources.enterBackground();
        c.release();
        EXPECT_TRUE(page->paused);
        EXPECT_FALSE(page->cancelled) << "the page's subscription is not ended for good";
        EXPECT_EQ(resources.subscriptionCount(), 1);
        lines.clear();
        resources.restore();
        EXPECT_TRUE(lines[0].contains(QStringLiteral("║ 待恢复订阅: 1\n")));
        // With one subscription the restore takes 1,000 + 50 ms, so two seconds finish it before
        // the next case enters the background again.
        advance(2s);
        EXPECT_FALSE(page->paused);
    }
    EXPECT_GE(find(QStringLiteral("[BackgroundResource] 前台恢复完成")), 0);
}

TEST_F(BackgroundResourceManagerTest, ADeepCleanUpInTheForegroundLeavesThePagesSubscriptionRunning) {
    auto timer = std::make_shared<ClockTimer>(&clock);
    timer->startRepeating(1s, [] {});
    resources.registerTimer(timer);
    // In the foreground the clean-up stops and forgets registered timers but does not touch
    // subscriptions, as no restore would follow to resume them.
    resources.deepCleanup();
    EXPECT_FALSE(page->paused);
    EXPECT_FALSE(page->cancelled);
    EXPECT_FALSE(timer->isActive());
    EXPECT_EQ(resources.timerCount(), 0);
}

TEST_F(BackgroundResourceManagerTest, AGatedSubscriptionDropsEventsWhilePaused) {
    BroadcastStream<int> stream;
    QList<int> seen;
    auto gate = GatedSubscription::listen(QStringLiteral("module_config"), stream, [&](int v) { seen << v; });
    resources.registerSubscription(gate);
    resources.enterBackground();
    stream.add(1);
    // Lets any queued delivery of 1 happen while the gate is still paused. Without this the value
    // could arrive after the restore and be seen.
    QCoreApplication::processEvents();
    resources.restore();
    advance(2s);
    stream.add(2);
    QCoreApplication::processEvents();
    EXPECT_EQ(seen, QList<int>{2});
}
