/*
 * Checks the task queue, named updates and timers, background monitor and worker of the boom
 * manager. Tasks may be queued before initialize(), but they run only once it has started the
 * processor, which takes a few on each 16 ms tick of the manual clock. The worker is different:
 * its replies come through the Qt event loop in real time, so that test pumps events instead of
 * advancing the clock. Failures inside tasks and updates are expected to end up as log lines, not
 * to reach the caller.
 */
#include "managers_fixture.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <stdexcept>

using namespace kerravo;
using namespace kerravo::test;
using namespace std::chrono_literals;

namespace {
class BoomManagerTest : public ManagersTest {
protected:
    // Tasks the queue will run; `ran` collects their labels.
    QStringList ran;
    // Labels count from 0 in each call, so add(1) in a loop queues "t0" again and again; the queue
    // holds each as a task of its own.
    void add(int n, bool high = false, const QString &prefix = QStringLiteral("t")) {
        for (int i = 0; i < n; ++i) {
            const QString label = prefix + QString::number(i);
            boom.addTask(
                label, [this, label] { ran << label; }, high);
        }
    }
    // Gives up quietly after ten seconds of real time, so the caller must still check its result.
    void processEventsUntil(const std::function<bool()> &done) {
        QDeadlineTimer deadline(10000);
        kerravo::test::EventWait wait;
        while (!done() && !deadline.hasExpired())
            wait.next();
    }
};
} // namespace

TEST_F(BoomManagerTest, AFullQueueDropsOldNormalTasksFromItsHead) {
    add(199);
    add(1, false, QStringLiteral("n"));
    EXPECT_EQ(find(QStringLiteral("任务队列已满")), -1) << "199 queued: no warning";
    EXPECT_EQ(boom.queueLength(), 200);
    add(1, false, QStringLiteral("x"));
    EXPECT_GE(find(QStringLiteral("[BoomManager] ⚠️ 任务队列已满，清理旧任务")), 0);
    EXPECT_GE(find(QStringLiteral("[BoomManager] 丢弃了 50 个旧任务")), 0);
    // The drop comes before the new task goes in: 200 - 50 + 1 = 151.
    EXPECT_EQ(boom.queueLength(), 151);

    // A high-priority head stops the drop at once; the queue grows past the bound.
    add(1, true, QStringLiteral("h"));
    while (boom.queueLength() < 200)
        add(1);
    lines.clear();
    add(2);
    EXPECT_EQ(count(QStringLiteral("[BoomManager] 丢弃了 0 个旧任务")), 2);
    EXPECT_EQ(boom.queueLength(), 202);
    // Counts every task added, dropped ones too: 199 + 1 + 1 + 1, then 48 to fill the queue from
    // 152 to 200, then 2.
    EXPECT_EQ(boom.metrics()["totalTasks"], 252);
}

TEST_F(BoomManagerTest, TheProcessorRunsThreeTasksATickHighPriorityFirst) {
    add(1, false, QStringLiteral("n"));
    add(2, true, QStringLiteral("h"));
    boom.initialize();
    advance(16ms);
    // A high-priority task goes to the head of the queue, so of two such tasks the later one runs
    // first.
    EXPECT_EQ(ran, (QStringList{"h1", "h0", "n0"}));

    ran.clear();
    // One tick takes three of the 104 and leaves 101, long enough to be reported and counted as a
    // block.
    add(104);
    advance(16ms);
    EXPECT_EQ(ran.size(), 3);
    EXPECT_EQ(boom.metrics()["eventLoopBlocks"], 1);
    EXPECT_GE(find(QStringLiteral("[BoomManager] ⚠️ 任务队列过长: 101")), 0);
}

TEST_F(BoomManagerTest, ATaskThatWaitedMoreThanFiveSecondsIsDroppedUnrun) {
    boom.addTask(QStringLiteral("old"), [this] { ran << "old"; });
    advance(1ms);
    // Has waited exactly 5,000 ms at the first tick, which is still allowed.
    boom.addTask(QStringLiteral("edge"), [this] { ran << "edge"; });
    // Runs in the same tick as "edge"; its exception is logged and does not escape from advance().
    boom.addTask(QStringLiteral("failing"), [] { throw std::runtime_error("bad task"); });
    advance(4984ms); // the processor's first tick comes 16 ms after it starts: 5,001 ms after "old"
    boom.initialize();
    advance(16ms);
    EXPECT_EQ(ran, QStringList{"edge"});
    EXPECT_GE(find(QStringLiteral("[BoomManager] 任务执行失败: bad task")), 0);
}

TEST_F(BoomManagerTest, UpdatesOfOneNameCoalesceAndTimersOfOneNameReplace) {
    boom.initialize();
    int first = 0, second = 0, other = 0;
    boom.scheduleUpdate(QStringLiteral("u"), [&] { ++first; });
    boom.scheduleUpdate(QStringLiteral("v"), [&] { throw std::runtime_error("no"); });
    // Takes the place of the first "u" callback, which never runs. The throwing "v" between them
    // is logged under its name and does not hold "u" back.
    boom.scheduleUpdate(QStringLiteral("u"), [&] { ++second; });
    advance(100ms);
    advance(100ms);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_GE(find(QStringLiteral("[BoomManager] 状态更新失败: v - no")), 0);

    boom.createTimer(QStringLiteral("t"), 1s, [&] { ++other; });
    boom.createTimer(QStringLiteral("t"), 2s, [&] { other += 10; });
    advance(2s);
    // Exactly 10 shows that the first timer was replaced: had it lived, it would have added at
    // least 1 by now.
    EXPECT_EQ(other, 10);
    EXPECT_EQ(count(QStringLiteral("[BoomManager] 创建定时器: t (关键: true)")), 2);
}

TEST_F(BoomManagerTest, TheBackgroundMonitorClearsOutAfterThirtyMinutesAndAgainEveryFive) {
    boom.initialize();
    auto page = std::make_shared<FakeSubscription>(QStringLiteral("page"));
    auto core = std::make_shared<FakeSubscription>(QStringLiteral("core"));
    boom.addSubscription(QStringLiteral("page"), page);
    boom.addSubscription(QStringLiteral("core"), core);
    boom.enterBackground();
    // Only the page is paused; the subscription named "core" runs on, and later escapes the
    // clear-out as well.
    EXPECT_TRUE(page->paused);
    EXPECT_FALSE(core->paused);
    EXPECT_FALSE(boom.isQueueProcessing());
    add(3);
    advance(30min);
    EXPECT_EQ(count(QStringLiteral("紧急清理启动")), 0) << "30 minutes are not more than 30";
    EXPECT_EQ(boom.queueLength(), 3) << "queued tasks wait in the background";
    // The monitor looks every five minutes and acts when more than 30 have passed, so the first
    // clear-out comes at 35. It empties the queue and cancels the page's subscription, which had
    // only been paused. Those at 40 and 45 minutes make three.
    advance(5min);
    EXPECT_EQ(count(QStringLiteral("紧急清理启动")), 1);
    EXPECT_EQ(boom.backgroundMinutes(), 35);
    EXPECT_EQ(boom.queueLength(), 0);
    EXPECT_TRUE(page->cancelled);
    EXPECT_FALSE(core->cancelled);
    advance(10min);
    EXPECT_EQ(count(QStringLiteral("紧急清理启动")), 3);

    boom.enterForeground();
    EXPECT_TRUE(boom.isQueueProcessing());
    EXPECT_FALSE(boom.hasTimer(QStringLiteral("background_monitor")));
    EXPECT_EQ(boom.backgroundMinutes(), 0);
}

TEST_F(BoomManagerTest, TheWorkerRepliesAndDisposeFailsWhatIsStillPending) {
    BoomManager worker{{&clock, &memory, &resources, &optimizer, out, /*startWorker=*/true}};
    worker.initialize();
    ASSERT_TRUE(worker.hasWorker());
    std::optional<QVariant> result;
    worker.submit([] { return QVariant(6 * 7); },
                  [&](std::optional<QVariant> r, const QString &) { result = r; });
    processEventsUntil([&] { return result.has_value(); });
    EXPECT_EQ(result, QVariant(42));

    worker.handleInboxMessage(QVariantMap{{QStringLiteral("id"), 999}, {QStringLiteral("result"), 1}});
    EXPECT_EQ(worker.pendingRequests(), 0) << "a reply without a request changes nothing";

    QString error;
    // No events are processed between this and dispose(), so the reply cannot be delivered first
    // and the callback gets the error instead.
    worker.submit([] { return QVariant(); }, [&](std::optional<QVariant>, const QString &e) { error = e; });
    worker.dispose();
    EXPECT_EQ(error, QStringLiteral("BoomManager disposed"));
    EXPECT_FALSE(worker.isInitialized());
    EXPECT_FALSE(worker.hasWorker());
    QCoreApplication::processEvents(); // a late reply finds no inbox
}
