/*
 * Checks that the event bus queues what is emitted and hands it to listeners only when the event
 * loop runs. Each test subscribes, emits, then calls deliver() to pump the pending events, and
 * compares what the listeners collected. Meanwhile a replacement Qt message handler gathers the
 * lines the bus prints, so log text and delivery are checked side by side.
 */
#include "qt_printers.h"
#include "runtime/event_bus.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace kerravo;

namespace {

// At namespace scope because a Qt message handler is a plain function pointer and cannot carry a
// capture; SetUp empties it so that tests don't see each other's lines.
QStringList printed;
void capture(QtMsgType, const QMessageLogContext &, const QString &message) {
    printed << message;
}

class EventBusTest : public ::testing::Test {
protected:
    EventBus bus;
    QtMessageHandler original = nullptr;
    void SetUp() override {
        printed.clear();
        // The handler is process-wide, so the earlier one is kept and put back in TearDown.
        original = qInstallMessageHandler(capture);
    }
    void TearDown() override { qInstallMessageHandler(original); }
    static void deliver() { QCoreApplication::processEvents(); }
};

} // namespace

TEST_F(EventBusTest, DeliversLaterToEveryListenerInOrder) {
    QList<bool> first, second;
    Subscription a = bus.loginStateStream().listen([&](bool v) { first << v; });
    Subscription b = bus.loginStateStream().listen([&](bool v) { second << v; });
    bus.emitLoginStateChanged(true);
    bus.emitLoginStateChanged(false);
    EXPECT_TRUE(first.isEmpty()) << "the emitter returns before any listener runs";
    deliver();
    EXPECT_EQ(first, (QList<bool>{true, false}));
    EXPECT_EQ(second, (QList<bool>{true, false}));
    // One line per emit, however many listeners there are: two emits to two listeners print two
    // lines.
    EXPECT_EQ(printed, (QStringList{"[EVENT_BUS] 登录状态变化: 已登录", "[EVENT_BUS] 登录状态变化: 未登录"}));
}

TEST_F(EventBusTest, NothingIsReplayedAndCancelledListenersGetNothing) {
    bus.emitImportCompleted(true);
    int late = 0, cancelled = 0;
    Subscription later = bus.onSubscriptionImported().listen([&](bool) { ++late; });
    Subscription gone = bus.onSubscriptionImported().listen([&](bool) { ++cancelled; });
    deliver();
    EXPECT_EQ(late, 0) << "emitted before it subscribed";

    bus.emitImportCompleted(false);
    // Being subscribed at the time of the emit is not enough: a cancelled listener is skipped even
    // with an event already on its way.
    gone.cancel(); // after the emit, before the delivery
    deliver();
    EXPECT_EQ(late, 1);
    EXPECT_EQ(cancelled, 0);
    {
        Subscription scoped = bus.tokenInvalidStream().listen([&] { ++cancelled; });
    } // destroyed: cancelled
    bus.emitTokenInvalid();
    deliver();
    EXPECT_EQ(cancelled, 0);
    EXPECT_EQ(bus.tokenInvalidStream().listenerCount(), 0u);
}

TEST_F(EventBusTest, RecordsAndLogLinesOfEveryStream) {
    QList<DelayUpdatedEvent> delays;
    QList<BatchDelayUpdateEvent> batches;
    int modules = 0, refreshed = 0;
    Subscription s1 = bus.delayUpdatedStream().listen([&](const DelayUpdatedEvent &e) { delays << e; });
    Subscription s2 = bus.batchDelayStream().listen([&](const BatchDelayUpdateEvent &e) { batches << e; });
    Subscription s3 = bus.onModuleConfigUpdated().listen([&] { ++modules; });
    Subscription s4 = bus.tokenRefreshedStream().listen([&] { ++refreshed; });
    QStringList names;
    // Twelve names show that the batch line prints the count, not the names.
    for (int i = 0; i < 12; ++i)
        names << "node" + QString::number(i);
    bus.emitDelayUpdated("node0", true);
    bus.emitBatchDelayUpdate(names, false);
    bus.emitModuleConfigChanged();
    bus.emitTokenRefreshed();
    deliver();
    EXPECT_EQ(delays, (QList<DelayUpdatedEvent>{{"node0", true}}));
    EXPECT_EQ(batches, (QList<BatchDelayUpdateEvent>{{names, false}}));
    EXPECT_EQ(modules, 1);
    EXPECT_EQ(refreshed, 1);
    // Four emits but three lines: the single delay update reaches its listener without printing
    // anything.
    EXPECT_EQ(printed, (QStringList{"[EVENT_BUS] 批量延迟更新: 12个节点, 完成: false",
                                    "[EVENT_BUS] 触发模块配置更新事件",
                                    "[EVENT_BUS] ✅ Token 已刷新（自动重登成功）"}));
}

TEST_F(EventBusTest, EmittingOnAClosedStreamIsANoOp) {
    int got = 0;
    Subscription s = bus.loginStateStream().listen([&](bool) { ++got; });
    bus.loginStateStream().close();
    bus.batchDelayStream().close();
    bus.emitLoginStateChanged(true);
    bus.emitBatchDelayUpdate({"a"}, true);
    deliver();
    EXPECT_EQ(got, 0);
    // A closed stream suppresses the log line as well as the delivery.
    EXPECT_TRUE(printed.isEmpty());
}
