/*
 * Checks how IsolateNetworkManager queues, sends, expires and answers requests. start() launches a
 * request without waiting and keeps its outcome in a Call, so a test can hold many open while a
 * raw server withholds the replies. The server's held count shows what really went out, and the
 * manager's counters show what it believes is in flight or queued. Time limits run on the
 * fixture's manual clock, while replies need the real event loop, so tests alternate between
 * advancing the clock and waitUntil().
 */
#include "test_servers.h"

#include "../support/run_task.h"
#include "runtime/timer_coordinator.h"
#include "services/panel/network_worker.h"

#include <gtest/gtest.h>

using namespace kerravo;
using kerravo::test::RawAction;
using kerravo::test::RawHttpServer;
using kerravo::test::RawRequest;

namespace {

// The order of the members matters: the coordinator and the manager hold pointers to those above
// them, and destruction runs from the bottom up.
struct WorkerFixture {
    ManualClock clock;
    TimerCoordinator coordinator{TimerCoordinator::Options{&clock, [](const QString &) {}}};
    IsolateNetworkManager manager{IsolateNetworkManager::Options{&clock, &coordinator}};
};

// Starts a request and keeps its outcome once it arrives.
struct Call {
    std::optional<NetworkOutcome> outcome;
    QCoro::Task<> task;
};

std::unique_ptr<Call> start(IsolateNetworkManager &m, QString url, int priority, Clock::Duration limit,
                            bool immediate = false) {
    // The Call lives on the heap because the coroutine writes through a raw pointer to it; moving
    // the unique_ptr into a vector leaves that address unchanged. The caller has to keep it while
    // the request is open.
    auto call = std::make_unique<Call>();
    Call *raw = call.get();
    // The lambda captures nothing and receives everything as parameters. Its closure is gone once
    // this statement ends, while parameters are kept in the coroutine's own frame. The task runs
    // at once up to its first real wait, so a refusal can be visible as soon as start() returns.
    call->task = [](IsolateNetworkManager &m, QString url, int priority, Clock::Duration limit,
                    bool immediate, Call *raw) -> QCoro::Task<> {
        NetworkOutcome o = co_await m.request(url, priority, limit, QMap<QString, QString>(), immediate);
        raw->outcome = std::move(o);
    }(m, url, priority, limit, immediate, raw);
    return call;
}

QString failure(const Call &c) {
    // An open request and a successful one both give an empty string, so comparing with an
    // expected text also proves that the request failed.
    const auto *e = c.outcome ? std::get_if<NetworkException>(&*c.outcome) : nullptr;
    return e ? e->message : QString();
}

bool initWorker(IsolateNetworkManager &m) {
    // The outer check is that the task finished; the inner value is empty when the start
    // succeeded.
    auto r = test::runTask(m.init());
    return r && !*r;
}

} // namespace

TEST(NetworkWorkerTest, AtMostThreeInFlightAndEachCallerGetsItsOwnAnswer) {
    WorkerFixture f;
    RawHttpServer server([](const RawRequest &) { return RawAction::hold(); });
    ASSERT_TRUE(initWorker(f.manager));
    std::vector<std::unique_ptr<Call>> calls;
    for (int i = 0; i < 10; ++i)
        calls.push_back(
            start(f.manager, server.base() + QStringLiteral("/t?n=%1").arg(i), 5, Clock::Duration(60000)));
    // Ten requests of priority 5 split into three sent and seven queued.
    ASSERT_TRUE(test::waitUntil([&] { return server.heldCount() == 3; }));
    EXPECT_EQ(f.manager.inFlight(), 3);
    EXPECT_EQ(f.manager.queuedCount(), 7);

    // A priority above 5 goes out at once, beside the three.
    auto urgent = start(f.manager, server.base() + QStringLiteral("/t?n=urgent"), 6, Clock::Duration(60000));
    ASSERT_TRUE(test::waitUntil([&] { return server.heldCount() == 4; }));
    EXPECT_EQ(f.manager.inFlight(), 4);

    // Answer each held request with its own path; the queue drains as replies come back.
    auto allDone = [&] {
        for (const auto &c : calls)
            if (!c->outcome)
                return false;
        return urgent->outcome.has_value();
    };
    // Each round answers what is held, which frees places for queued requests that a later round
    // answers. The bound of 30 rounds makes a stalled queue fail the test instead of hanging it.
    for (int round = 0; round < 30 && !allDone(); ++round) {
        test::waitUntil([&] { return server.heldCount() > 0 || allDone(); }, 3000);
        server.releaseHeld([](const RawRequest &r) { return RawAction::respond(200, "\"" + r.path + "\""); });
    }
    ASSERT_TRUE(allDone());
    for (int i = 0; i < 10; ++i) {
        const auto *response = std::get_if<NetworkResponse>(&*calls[i]->outcome);
        ASSERT_TRUE(response);
        // The reply is the request's own path as a JSON string, so a reply handed to the wrong
        // caller would show a different n.
        EXPECT_EQ(response->data, json(toStd(QStringLiteral("/t?n=%1").arg(i)))) << i;
    }
    for (const auto &c : calls)
        EXPECT_TRUE(std::holds_alternative<NetworkResponse>(*c->outcome));
    // Ten calls and the urgent one make 11: nothing was sent twice.
    EXPECT_EQ(server.requestCount(), 11);
    EXPECT_EQ(f.manager.inFlight(), 0);
    EXPECT_EQ(f.manager.pendingCount(), 0);
}

TEST(NetworkWorkerTest, QueueBoundEvictsOrRefuses) {
    WorkerFixture f;
    RawHttpServer server([](const RawRequest &) { return RawAction::hold(); });
    ASSERT_TRUE(initWorker(f.manager));
    std::vector<std::unique_ptr<Call>> calls;
    // 103 requests are three in flight plus exactly the 100 the queue can hold.
    for (int i = 0; i < 103; ++i)
        calls.push_back(start(f.manager, server.base() + QStringLiteral("/q"), 5, Clock::Duration(60000)));
    ASSERT_TRUE(test::waitUntil([&] { return server.heldCount() == 3; }));
    EXPECT_EQ(f.manager.queuedCount(), 100);

    // Nothing queued has a priority at or below 4: the new request is refused.
    auto low = start(f.manager, server.base() + QStringLiteral("/low"), 4, Clock::Duration(60000));
    // The refusal is there without running the event loop: it is decided when the request tries to
    // join the queue.
    ASSERT_TRUE(low->outcome);
    EXPECT_EQ(failure(*low), QStringLiteral("请求队列已满，请稍后重试"));

    // A priority-5 request pushes out the first queued one of priority 5 or less.
    auto next = start(f.manager, server.base() + QStringLiteral("/next"), 5, Clock::Duration(60000));
    // Calls 0 to 2 are in flight, so index 3 is the oldest in the queue. One leaves and one joins,
    // which keeps the count at 100.
    ASSERT_TRUE(calls[3]->outcome);
    EXPECT_EQ(failure(*calls[3]), QStringLiteral("请求被队列溢出移除"));
    EXPECT_FALSE(next->outcome);
    EXPECT_EQ(f.manager.queuedCount(), 100);
}

TEST(NetworkWorkerTest, TimeLimitsCleanUpAndLateReplies) {
    WorkerFixture f;
    RawHttpServer server([](const RawRequest &) { return RawAction::hold(); });
    ASSERT_TRUE(initWorker(f.manager));
    const QString url = server.base() + QStringLiteral("/slow");
    // These three are sent immediately and take up all the ordinary places. The first expires
    // after 1 s, while the other two have limits far beyond the clock time this test reaches.
    auto direct = start(f.manager, url, 10, Clock::Duration(1000), true);
    std::vector<std::unique_ptr<Call>> filling;
    for (int i = 0; i < 2; ++i)
        filling.push_back(start(f.manager, url, 10, Clock::Duration(200000), true));
    ASSERT_TRUE(test::waitUntil([&] { return server.heldCount() == 3; }));
    auto queuedShort = start(f.manager, url, 5, Clock::Duration(3000));
    EXPECT_EQ(f.manager.queuedCount(), 1);

    // The expired request frees its place and the queued one goes out; its
    // limit counts from when it joined the queue.
    f.clock.advance(Clock::Duration(1000));
    ASSERT_TRUE(direct->outcome);
    EXPECT_EQ(failure(*direct), QStringLiteral("请求超时: ") + url);
    // The server now holds four requests while the manager counts three: the expired one stays
    // open on the server but no longer takes a place.
    ASSERT_TRUE(test::waitUntil([&] { return server.heldCount() == 4; }));
    EXPECT_EQ(f.manager.inFlight(), 3);
    // The clock stands at 2,999 ms since the request was queued, although it was sent only at
    // 1,000. Had the limit counted from sending, it would run until 4,000 and the check one
    // millisecond later would fail.
    f.clock.advance(Clock::Duration(1999));
    EXPECT_FALSE(queuedShort->outcome);
    f.clock.advance(Clock::Duration(1));
    ASSERT_TRUE(queuedShort->outcome);
    EXPECT_EQ(failure(*queuedShort), QStringLiteral("请求超时: ") + url);

    // Behind three that hang, a queued request fails at its own limit and is
    // never sent.
    filling.push_back(start(f.manager, url, 10, Clock::Duration(200000), true));
    ASSERT_TRUE(test::waitUntil([&] { return server.heldCount() == 5; }));
    auto stuck = start(f.manager, url, 5, Clock::Duration(3000));
    f.clock.advance(Clock::Duration(3000));
    ASSERT_TRUE(stuck->outcome);
    EXPECT_EQ(failure(*stuck), QStringLiteral("请求超时: ") + url);
    EXPECT_EQ(f.manager.queuedCount(), 0);

    // The clean-up every 30 s drops what waited in the queue over 60 s.
    auto queuedLong = start(f.manager, url, 5, Clock::Duration(120000));
    EXPECT_EQ(f.manager.queuedCount(), 1);
    f.clock.advance(Clock::Duration(87000));
    ASSERT_TRUE(queuedLong->outcome);
    EXPECT_EQ(failure(*queuedLong), QStringLiteral("请求超时已被清理"));
    EXPECT_EQ(f.manager.queuedCount(), 0);

    // The late replies of the expired requests change nothing.
    ASSERT_TRUE(test::waitUntil([&] { return server.heldCount() == 5; }));
    server.releaseHeld(RawAction::respond(200, "{}"));
    ASSERT_TRUE(
        test::waitUntil([&] { return filling[0]->outcome && filling[1]->outcome && filling[2]->outcome; }));
    EXPECT_EQ(f.manager.inFlight(), 0);
    EXPECT_EQ(f.manager.pendingCount(), 0);
}

TEST(NetworkWorkerTest, FailedAnswersCarryTheWorkersTextAndStatus) {
    WorkerFixture f;
    // The status depends on the User-Agent, so the 404 expected below also proves that the worker
    // sent its own header; with another one it would be 400.
    RawHttpServer server([](const RawRequest &r) {
        return r.header("User-Agent") == "Kerravo" ? RawAction::respond(404, "{}")
                                                   : RawAction::respond(400, "{}");
    });
    // init() is not called here: the request starts the worker itself.
    auto result =
        test::runTask(f.manager.request(server.base() + QStringLiteral("/none"), 10, Clock::Duration(3000)));
    ASSERT_TRUE(result);
    const auto *e = std::get_if<NetworkException>(&*result);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->statusCode, 404);
    EXPECT_FALSE(e->message.isEmpty());
    // A failure without an HTTP status prints null in its place.
    EXPECT_EQ((NetworkException{QStringLiteral("请求超时已被清理"), std::nullopt}).toString(),
              QStringLiteral("NetworkException: 请求超时已被清理 (状态码: null)"));
}

TEST(NetworkWorkerTest, AStartThatTimesOutIsTriedAgain) {
    WorkerFixture f;
    RawHttpServer server([](const RawRequest &) { return RawAction::respond(200, R"({"ok":1})"); });
    // The request starts the worker, but no event loop runs before the clock is advanced. The
    // worker's first message therefore stays unread, and the start limit expires every time,
    // however fast the worker is.
    auto first = start(f.manager, server.base() + QStringLiteral("/a"), 10, Clock::Duration(3000));
    f.clock.advance(IsolateNetworkManager::kStartLimit); // before the worker's first message is read
    ASSERT_TRUE(first->outcome);
    EXPECT_EQ(failure(*first), QStringLiteral("Isolate初始化超时"));
    EXPECT_FALSE(f.manager.isInitialized());

    // The failed start must leave nothing behind that blocks another one: this request starts the
    // worker again and gets a normal answer.
    auto second =
        test::runTask(f.manager.request(server.base() + QStringLiteral("/a"), 10, Clock::Duration(3000)));
    ASSERT_TRUE(second);
    const auto *response = std::get_if<NetworkResponse>(&*second);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->statusCode, 200);
    EXPECT_EQ(response->data["ok"], 1);
    // The queue's timer is registered with the coordinator once the second start has succeeded.
    EXPECT_TRUE(f.coordinator.isRegistered(QStringLiteral("IsolateNetworkManager.queueProcessor")));
}

TEST(NetworkWorkerTest, BatchTestSortsAvailableByResponseTime) {
    WorkerFixture f;
    RawHttpServer good([](const RawRequest &) { return RawAction::respond(200, "{}"); });
    RawHttpServer bad([](const RawRequest &) { return RawAction::respond(503, "{}"); });
    // The good address is given last, so finding it first in the results shows that they were
    // reordered. A 503 and a refused connection both count as unavailable, and both stay in the
    // list.
    auto results = test::runTask(f.manager.batchTestUrls(
        {bad.base(), QStringLiteral("http://127.0.0.1:%1").arg(test::closedPort()), good.base()}));
    ASSERT_TRUE(results);
    ASSERT_EQ(results->size(), 3);
    EXPECT_EQ(results->first().url, good.base());
    EXPECT_TRUE(results->first().available);
    EXPECT_FALSE((*results)[1].available);
    EXPECT_FALSE((*results)[2].available);
    // The caller passes base addresses; the test of each one appends this path itself.
    EXPECT_EQ(good.requests().first().path, QByteArray("/api/v1/guest/comm/config"));
}
