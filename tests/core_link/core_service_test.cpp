/*
 * Drives CoreService from the other end of its socket: a FakeCore connects to the service's port,
 * reads the actions sent and answers them, sends odd lines or breaks the link. Tests start calls
 * without waiting for them, and each outcome lands in a shared Call record. Socket traffic moves
 * only while the event loop runs, so it is awaited with waitUntil or the fake's own waits. Time
 * limits follow the manual clock instead and pass only through clock.advance. What the service
 * reports by itself is collected in the fixture's logs and events.
 */
#include "core/core_service.h"
#include "support/fake_core.h"
#include "support/manual_clock.h"

#include <QRegularExpression>
#include <QTcpServer>

#include <gtest/gtest.h>

using namespace kerravo;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// Outcome of one call, shared by the test and the coroutine that awaits it. Done with an empty
// result means the call ended without an answer; not done means it is still waiting.
struct Call {
    bool done = false;
    std::optional<ActionResult> result;
};

// Both parameters are taken by value so that they live in the coroutine's frame, which goes on
// after invoke() has returned. The result is stored before done is set, so a test that sees done
// may read the result.
QCoro::Task<> track(QCoro::Task<std::optional<ActionResult>> task, std::shared_ptr<Call> call) {
    call->result = co_await task;
    call->done = true;
}

struct CoreServiceTest : ::testing::Test {
    ManualClock clock;
    QStringList logs;
    std::vector<CoreEvent> events;
    // Declared last, so it is destroyed first, while the clock, logs and events its callbacks
    // write to still exist.
    std::unique_ptr<CoreService> service;

    void SetUp() override {
        CoreServiceOptions options = test::isolatedServiceOptions(&clock);
        options.onEvent = [this](const CoreEvent &e) { events.push_back(e); };
        options.log = [this](QtMsgType, const QString &text) { logs << text; };
        service = std::make_unique<CoreService>(options);
        ASSERT_TRUE(service->isListening());
    }

    // Starts a call and returns at once. The task is dropped on purpose: a QCoro task starts
    // eagerly and runs on without its handle. Without a timeout the service's own limit applies.
    std::shared_ptr<Call> invoke(ActionMethod method, json data = nullptr,
                                 std::optional<Clock::Duration> timeout = std::nullopt) {
        auto call = std::make_shared<Call>();
        track(service->invokeAction(method, std::move(data), timeout), call);
        return call;
    }

    // Waiting for the secret to go matters when a second core connects: isConnected() is then
    // already true because of the first, and only the emptied secret shows that the new connection
    // was taken.
    void connect(test::FakeCore &core) {
        ASSERT_TRUE(core.connectTo(service->port(), service->issueSecret()));
        // The secret is used up once the connection is adopted.
        ASSERT_TRUE(
            test::waitUntil([&] { return service->isConnected() && service->currentSecret().isEmpty(); }));
    }

    // Counts the lines reported as unreadable, which tells a dropped line from an answer that was
    // read and then ignored.
    int serviceErrors() const { return logs.filter(QStringLiteral("Service error: ")).size(); }
};

TEST_F(CoreServiceTest, AnswersOutOfOrderArePairedByIdAndActionsAreCompactLines) {
    test::FakeCore core;
    connect(core);
    auto first = invoke(ActionMethod::getIsInit);
    auto second = invoke(ActionMethod::getIsInit);
    ASSERT_TRUE(core.waitForActions(2));

    // Pins the wire form: keys in the order method, data, id, no blanks between them, and an id
    // made of the method name, "#", sixteen digits and eight lower-case letters.
    static const QRegularExpression line(
        QStringLiteral(R"(^\{"method":"getIsInit","data":null,"id":"getIsInit#\d{16}[a-z]{8}"\}$)"));
    EXPECT_TRUE(line.match(QString::fromUtf8(core.rawLines[0])).hasMatch()) << core.rawLines[0].toStdString();
    // Same method, same clock reading: the letters tell them apart.
    EXPECT_NE(core.actions[0]["id"], core.actions[1]["id"]);

    // The second call is answered first, so pairing by order of arrival would complete the wrong
    // one.
    core.answer(core.actions[1], true);
    ASSERT_TRUE(test::waitUntil([&] { return second->done; }));
    EXPECT_FALSE(first->done);
    core.answer(core.actions[0], false);
    ASSERT_TRUE(test::waitUntil([&] { return first->done; }));
    EXPECT_EQ(first->result->data, json(false));
    EXPECT_EQ(second->result->data, json(true));
    EXPECT_EQ(service->pendingCallCount(), 0u);
}

TEST_F(CoreServiceTest, UnreadableLinesAreDroppedAndReadingGoesOn) {
    test::FakeCore core;
    connect(core);
    auto call = invoke(ActionMethod::initClash, "{}");
    ASSERT_TRUE(core.waitForActions(1));
    const std::string id = core.actions[0]["id"];
    // Several of these lines carry the id of the waiting call, so a reader that let one through
    // could complete the call with it.
    const QByteArray bad[] = {
        "not json\n",
        "[1,2]\n",
        "{\"method\":\"initClash\",\"data\":\"\xff\xfe\"}\n", // not UTF-8
        "\n",
        R"({"data":true,"id":")" + QByteArray::fromStdString(id) + "\"}\n", // no method
        R"({"method":"noSuchMethod","data":true,"id":")" + QByteArray::fromStdString(id) + "\"}\n",
        R"({"method":"initClash","data":true,"code":1,"id":")" + QByteArray::fromStdString(id) + "\"}\n",
        // initClash answers a bool, not a text
        R"({"method":"initClash","data":"yes","id":")" + QByteArray::fromStdString(id) + "\"}\n",
        R"({"method":"message","data":{"type":"nope","data":1},"id":""})"
        "\n",
    };
    // Sent ahead of the good answer on the same connection; once the call is done, all of them
    // have been read.
    for (const QByteArray &b : bad)
        core.send(b);
    // Answer padded with blanks and ended by CR LF; no "code" means success.
    core.send("   {\"method\":\"initClash\",\"data\":true,\"id\":\"" + QByteArray::fromStdString(id) +
              "\"}  \r\n");
    ASSERT_TRUE(test::waitUntil([&] { return call->done; }));
    ASSERT_TRUE(call->result);
    EXPECT_EQ(call->result->data, json(true));
    EXPECT_EQ(call->result->code, ResultType::success);
    // One error for each of the nine entries, the blank line included.
    EXPECT_EQ(serviceErrors(), 9);
}

TEST_F(CoreServiceTest, TimeLimitsGiveNoAnswerAndLateOrUnknownAnswersAreIgnored) {
    test::FakeCore core;
    connect(core);
    auto call = invoke(ActionMethod::getIsInit, nullptr, 6s);
    ASSERT_TRUE(core.waitForActions(1));
    // One millisecond short of the six-second limit, then exactly on it. The call ends within
    // advance(), so no wait on the event loop is needed.
    clock.advance(5999ms);
    EXPECT_FALSE(call->done);
    clock.advance(1ms);
    ASSERT_TRUE(call->done);
    EXPECT_FALSE(call->result);
    EXPECT_EQ(service->pendingCallCount(), 0u);

    // A fresh call is open while the stray answers arrive. They say true and the real one says
    // false, so the data shows which of them completed it.
    auto next = invoke(ActionMethod::getIsInit);
    ASSERT_TRUE(core.waitForActions(2));
    core.answer(core.actions[0], true); // late
    core.send(R"({"method":"getIsInit","data":true,"id":"getIsInit#1abc"})"
              "\n");
    core.answer(core.actions[1], false);
    ASSERT_TRUE(test::waitUntil([&] { return next->done; }));
    EXPECT_EQ(next->result->data, json(false));
    // A well-formed answer that matches no open call is ignored, not reported as an error.
    EXPECT_EQ(serviceErrors(), 0);
    clock.advance(180s);
}

TEST_F(CoreServiceTest, EventsHaveAnEmptyIdAndCompleteNoCall) {
    test::FakeCore core;
    connect(core);
    // Left unanswered, so that the event has an open call it could wrongly complete.
    auto call = invoke(ActionMethod::getProxies);
    ASSERT_TRUE(core.waitForActions(1));
    core.send(R"({"method":"message","data":{"type":"loaded","data":"provider1"},"id":"","code":0})"
              "\n");
    ASSERT_TRUE(test::waitUntil([&] { return !events.empty(); }));
    EXPECT_EQ(events[0].type, CoreEventType::loaded);
    EXPECT_EQ(events[0].data, json("provider1"));
    EXPECT_FALSE(call->done);
    // The core ends its input: the system raises the crash event itself.
    core.socket.disconnectFromHost();
    ASSERT_TRUE(test::waitUntil([&] { return events.size() == 2; }));
    EXPECT_EQ(events[1].type, CoreEventType::crash);
    EXPECT_EQ(events[1].data, json("socket done"));
    // This only pins that the call has ended by the time its limit is past, not which of the two,
    // the lost link or the limit, ended it.
    clock.advance(180s);
    EXPECT_TRUE(call->done);
}

TEST_F(CoreServiceTest, GetConfigKeepsTheCoresKeyOrderAndItsErrorCode) {
    test::FakeCore core;
    connect(core);
    auto ok = invoke(ActionMethod::getConfig, "/p/1.yaml");
    auto bad = invoke(ActionMethod::getConfig, "/p/2.yaml");
    ASSERT_TRUE(core.waitForActions(2));
    // Written by hand because json sorts its keys: alpha would come first after a dump.
    // orderedData must still begin with zeta.
    core.send(R"({"method":"getConfig","data":{"zeta":1,"alpha":2},"id":)" +
              QByteArray::fromStdString(core.actions[0]["id"].dump()) + "}\n");
    // The code -1 arrives as ResultType::error, and the error text stays in data.
    core.answer(core.actions[1], "open /p/2.yaml: no such file", -1);
    ASSERT_TRUE(test::waitUntil([&] { return ok->done && bad->done; }));
    EXPECT_EQ(ok->result->code, ResultType::success);
    ASSERT_TRUE(ok->result->orderedData);
    EXPECT_EQ(ok->result->orderedData->begin().key(), "zeta");
    EXPECT_EQ(bad->result->code, ResultType::error);
    EXPECT_EQ(bad->result->data, json("open /p/2.yaml: no such file"));
}

TEST_F(CoreServiceTest, WithoutConnectionACallWaitsThirtySecondsAndWritesNothing) {
    auto call = invoke(ActionMethod::getIsInit);
    clock.advance(29999ms);
    EXPECT_FALSE(call->done);
    clock.advance(1ms);
    ASSERT_TRUE(call->done);
    EXPECT_FALSE(call->result);
    // Compares the whole log, so a further line or another order fails too: first the 30-second
    // connection time-out, then the skipped action.
    EXPECT_EQ(logs, (QStringList{"[Core] 核心连接超时（30秒），method: getIsInit",
                                 "[Core] 跳过操作 getIsInit，核心未连接"}));
    EXPECT_EQ(service->pendingCallCount(), 0u);
}

TEST_F(CoreServiceTest, AWriteOnAClosedConnectionEndsTheCallAtOnce) {
    test::FakeCore core;
    connect(core);
    core.socket.disconnectFromHost();
    // The event shows that the service has noticed the closed socket. Without this wait the call
    // could still be written to a link it takes for open.
    ASSERT_TRUE(test::waitUntil([&] { return !events.empty(); }));
    auto call = invoke(ActionMethod::getIsInit);
    // No clock advance: the call does not wait for its limit.
    ASSERT_TRUE(test::waitUntil([&] { return call->done; }));
    EXPECT_FALSE(call->result);
    EXPECT_EQ(service->pendingCallCount(), 0u);
}

TEST_F(CoreServiceTest, ActionsLargerThanTheSocketBufferArriveWholeAndInOrder) {
    // The first action fills the kernel's buffer, so the rest of it waits on
    // the socket; the ones sent after it must queue behind it, never ahead.
    test::FakeCore core;
    connect(core);
    // Eight mebibytes, meant to be more than the socket's buffers hold, so that part of the action
    // stays with the service.
    const std::string big(8 * 1024 * 1024, 'k');
    auto first = invoke(ActionMethod::setupConfig, json{{"payload", big}});
    // Part of it is taken in without the service's loop running: the kernel
    // has room again while the service still holds the rest.
    while (core.socket.bytesAvailable() < 1024 * 1024 && core.socket.waitForReadyRead(2000)) {
    }
    // Written straight to the socket now, this action's bytes would land inside the unfinished
    // first line and spoil both.
    auto second = invoke(ActionMethod::getIsInit);
    auto third = invoke(ActionMethod::getIsInit);
    ASSERT_TRUE(core.waitForActions(3, 20000));
    ASSERT_EQ(core.actions.size(), 3u);
    EXPECT_EQ(core.actions[0]["method"], "setupConfig");
    EXPECT_EQ(core.actions[0]["data"]["payload"].get<std::string>().size(), big.size());
    EXPECT_EQ(core.actions[1]["method"], "getIsInit");
    EXPECT_EQ(core.actions[2]["method"], "getIsInit");
    EXPECT_NE(core.actions[1]["id"], core.actions[2]["id"]);
}

TEST_F(CoreServiceTest, ASecondConnectionReplacesTheFirst) {
    test::FakeCore first, second;
    connect(first);
    connect(second);
    EXPECT_TRUE(first.waitClosed());
    auto call = invoke(ActionMethod::getIsInit);
    ASSERT_TRUE(second.waitForActions(1));
    second.answer(second.actions[0], true);
    ASSERT_TRUE(test::waitUntil([&] { return call->done; }));
    EXPECT_EQ(call->result->data, json(true));
    // Takes in whatever may have reached the replaced connection, so the empty list below means
    // that nothing was sent there.
    first.read();
    EXPECT_TRUE(first.actions.empty());
    // Closing the replaced connection is the system's own doing: no crash.
    EXPECT_TRUE(events.empty());
}

TEST_F(CoreServiceTest, OnlyAConnectionPresentingTheCurrentSecretIsAccepted) {
    const QString secret = service->issueSecret();
    test::FakeCore wrong, silent, right, reused;
    ASSERT_TRUE(wrong.connectTo(service->port(), QStringLiteral("0123")));
    EXPECT_TRUE(wrong.waitClosed());
    // The count before connecting is the reference: a higher one shows that the limit is armed.
    // Advancing the clock earlier would pass before the timer exists, and the connection would
    // stay open.
    const std::size_t armed = clock.pendingTimers();
    ASSERT_TRUE(silent.connectTo(service->port(), QString()));
    // The server arms the secret's limit when it accepts, on its own turn of the loop.
    ASSERT_TRUE(test::waitUntil([&] { return clock.pendingTimers() > armed; }));
    clock.advance(5s);
    EXPECT_TRUE(silent.waitClosed());
    EXPECT_FALSE(service->isConnected());
    // A first line that never ends is not kept waiting for: past a small limit
    // the connection goes.
    test::FakeCore flood;
    ASSERT_TRUE(flood.connectTo(service->port(), QString()));
    // One byte over the limit and no line end, so only the length can end this connection; the
    // clock does not move.
    flood.send(QByteArray(CoreService::secretLineLimit + 1, 'a'));
    EXPECT_TRUE(flood.waitClosed());
    EXPECT_FALSE(service->isConnected());

    // The refused attempts did not use the secret up: the one issued at the start still opens the
    // link.
    ASSERT_TRUE(right.connectTo(service->port(), secret));
    ASSERT_TRUE(test::waitUntil([&] { return service->isConnected(); }));
    // The secret served once.
    ASSERT_TRUE(reused.connectTo(service->port(), secret));
    EXPECT_TRUE(reused.waitClosed());
    // The refused reuse must not push out the connection already accepted.
    EXPECT_EQ(right.socket.state(), QAbstractSocket::ConnectedState);
    // Three lines for four refused connections: not every refusal is written to the log.
    EXPECT_EQ(logs.filter("Core connection refused").size(), 3);
}

// Any local program may knock: a flood of refused connections writes a few
// lines per window, and the next window's first line sums up the rest.
TEST_F(CoreServiceTest, RefusedConnectionsAreLoggedAFewTimesPerWindow) {
    service->issueSecret();
    // Waits for each stranger to be closed before the next one knocks, so the refusals are counted
    // one after another.
    auto knock = [&](int times) {
        for (int i = 0; i < times; ++i) {
            test::FakeCore stranger;
            ASSERT_TRUE(stranger.connectTo(service->port(), QStringLiteral("guess")));
            ASSERT_TRUE(stranger.waitClosed());
        }
    };
    // The manual clock stands still, so all forty fall into one window.
    knock(40);
    EXPECT_EQ(logs.filter("Core connection refused").size(), CoreService::refusalLinesPerWindow);
    clock.advance(CoreService::refusalWindow);
    knock(1);
    const QStringList lines = logs.filter("Core connection refused");
    ASSERT_EQ(lines.size(), CoreService::refusalLinesPerWindow + 1);
    // The refusals left out are carried over as a number: with a limit of five lines, say, it
    // would be 35.
    EXPECT_EQ(lines.last(),
              QStringLiteral("Core connection refused: wrong secret (%1 more refused before, not logged)")
                  .arg(40 - CoreService::refusalLinesPerWindow));
}

TEST_F(CoreServiceTest, DestroyEndsWaitingCallsAtOnce) {
    test::FakeCore core;
    connect(core);
    auto call = invoke(ActionMethod::getProxies);
    ASSERT_TRUE(core.waitForActions(1));
    bool destroyed = false;
    // The coroutine reaches its captures through the lambda object, so the lambda is named and
    // kept until the wait below is over.
    auto run = [&]() -> QCoro::Task<> { destroyed = co_await service->destroy(); };
    run();
    ASSERT_TRUE(test::waitUntil([&] { return call->done && destroyed; }));
    EXPECT_FALSE(call->result);
    EXPECT_TRUE(core.waitClosed());
    EXPECT_FALSE(service->isConnected());
}

TEST_F(CoreServiceTest, CallsOutlivingTheServiceEndWithoutTouchingIt) {
    test::FakeCore core;
    connect(core);
    auto answered = invoke(ActionMethod::getProxies);
    auto waiting = invoke(ActionMethod::getConfig, "x", 10s);
    ASSERT_TRUE(core.waitForActions(2));
    // Both calls are still open here, one with the service's own limit and one with ten seconds;
    // despite its name, the first never got an answer.
    service.reset();
    // The limit of the calls still fires on the clock and resumes them.
    clock.advance(180s);
    EXPECT_TRUE(answered->done);
    EXPECT_TRUE(waiting->done);
    EXPECT_FALSE(waiting->result);
}

} // namespace
