/*
 * Drives the controller through callbacks that record into fixture fields, with a clock moved by
 * hand, so that waits of seconds cost no real time. One fixture scripts the answer of the core's
 * preload and covers connecting and the background reconnect. The other puts a real core service
 * in front of a fake core and covers delay tests. A test starts the work as a coroutine, then
 * moves the clock or runs the event loop until a flag says it has finished. The recorded fields
 * belong to the fixture, so they outlive the controllers made in the tests.
 */
#include "core/completion.h"
#include "state/app_controller.h"
#include "support/fake_core.h"
#include "support/manual_clock.h"
#include "support/quiet_platform.h"

#include <QTcpServer>

#include <gtest/gtest.h>

using namespace kerravo;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

struct ConnectTest : ::testing::Test {
    ManualClock clock;
    std::vector<CoreStatus> statuses;
    QStringList messages;
    QStringList recoveries;
    bool headless = false;
    bool recovers = false;
    // Set this before the controller connects. It is looked up at call time through the fixture,
    // so a test can replace it between two controllers.
    std::function<QCoro::Task<QString>()> preload;
    std::vector<qint64> preloadTimesMs;

    AppControllerCollaborators collaborators() {
        AppControllerCollaborators c{.platform = test::quietPlatform()};
        c.clock = &clock;
        c.preload = [this]() -> QCoro::Task<QString> {
            // The time is taken before the answer is awaited, so it marks the start of an attempt,
            // even one that gets no answer.
            preloadTimesMs.push_back(clock.monotonicMs());
            co_return co_await preload();
        };
        c.setCoreStatus = [this](CoreStatus s) { statuses.push_back(s); };
        c.isService = [this] { return headless; };
        c.rootMounted = [] { return true; };
        c.showAppMessage = [this](const QString &m) { messages << m; };
        // A handled network error is noted as "context: error", and the recovers flag decides
        // whether it counts as recovered.
        c.platform.handleNetworkError = [this](QString context, QString error) -> QCoro::Task<bool> {
            recoveries << context + ": " + error;
            co_return recovers;
        };
        return c;
    }

    static std::function<QCoro::Task<QString>()> answers(QString text) {
        // The captured text lives in the lambda object and not in the coroutine frame, so the
        // function has to outlive its running task. Keeping it in the preload member does that.
        return [text]() -> QCoro::Task<QString> { co_return text; };
    }
    static std::function<QCoro::Task<QString>()> raises(QString text,
                                                        CoreError::Kind kind = CoreError::Kind::failed) {
        return [text, kind]() -> QCoro::Task<QString> {
            throw CoreError(text, kind);
            // Not reached, but it makes the lambda a coroutine: the throw then ends up in the task
            // and surfaces at the co_await, not at the call.
            co_return QString();
        };
    }

    // Runs connectCore, moving the clock on by `step` until it has finished.
    void connect(AppController &app, Clock::Duration step = 100ms) {
        bool done = false;
        auto run = [&]() -> QCoro::Task<> {
            co_await app.connectCore();
            done = true;
        };
        // The task runs at once up to its first wait. Its handle is dropped, and the done flag
        // tells when it has ended.
        run();
        // The bound keeps a hang from looping forever. 1000 steps of the default 100 ms give 100 s
        // of clock, and steps of 1 ms give 1 s.
        for (int i = 0; i < 1000 && !done; ++i)
            clock.advance(step);
        ASSERT_TRUE(done);
    }
};

TEST_F(ConnectTest, OutcomesOfConnecting) {
    struct Case {
        const char *name;
        std::function<QCoro::Task<QString>()> preload;
        CoreStatus status;
        QStringList messages;
        bool armed;
    };
    // An empty answer means success and other text is the error. An error that reads as a network
    // failure shows no message but arms the background reconnect; another one is shown and arms
    // nothing. A raised error gets the "Could not connect" prefix.
    const Case cases[] = {
        {"success", answers(""), CoreStatus::connected, {}, false},
        {"plain failure", answers("core refused"), CoreStatus::disconnected, {"core refused"}, false},
        {"raised failure",
         raises("Core socket connection timeout", CoreError::Kind::timedOut),
         CoreStatus::disconnected,
         {"Could not connect to the core: Core socket connection timeout"},
         false},
        {"network failure", answers("read: unexpected EOF"), CoreStatus::disconnected, {}, true},
        {"raised network failure", raises("socket done"), CoreStatus::disconnected, {}, true},
    };
    for (const Case &c : cases) {
        statuses.clear();
        messages.clear();
        preload = c.preload;
        AppController app(collaborators());
        connect(app);
        EXPECT_EQ(statuses.front(), CoreStatus::connecting) << c.name;
        EXPECT_EQ(statuses.back(), c.status) << c.name;
        EXPECT_EQ(messages, c.messages) << c.name;
        EXPECT_EQ(app.reconnectArmed(), c.armed) << c.name;
    }
    // This list is not cleared between the cases, so it holds both network failures in order. The
    // context differs between an answer that reports the error and an exception.
    EXPECT_EQ(recoveries, (QStringList{"core_connection: read: unexpected EOF",
                                       "core_connection_exception: socket done"}));
}

TEST_F(ConnectTest, PreloadIsLimitedTo45SecondsAndTheFirstWaitLastsAtLeast300ms) {
    Completion<QString> never;
    preload = [&never, this]() -> QCoro::Task<QString> {
        // Nobody finishes this completion, so the time limit has to end the wait.
        co_return (co_await never.wait(clock)).value_or("");
    };
    AppController app(collaborators());
    connect(app, 1s);
    EXPECT_EQ(messages, QStringList{"Core preload timeout"});

    // A preload that answers at once still takes 300 + 300 ms, headless 300 ms.
    for (bool service : {false, true}) {
        headless = service;
        preload = answers("");
        const qint64 start = clock.monotonicMs();
        AppController quick(collaborators());
        // Steps of 1 ms make the measured time exact to the millisecond; a coarser step would
        // round a slightly wrong wait up to the expected one.
        connect(quick, 1ms);
        EXPECT_EQ(clock.monotonicMs() - start, service ? 300 : 600);
    }
}

TEST_F(ConnectTest, RecoveredNetworkFailureGetsOneMoreTryAfterASecond) {
    recovers = true;
    int calls = 0;
    preload = [&calls]() -> QCoro::Task<QString> {
        // The first call fails with a network error and the second succeeds, so a further try
        // would show in the count.
        co_return ++calls == 1 ? QStringLiteral("EOF") : QString();
    };
    AppController app(collaborators());
    connect(app);
    EXPECT_EQ(calls, 2);
    // The clock moves in steps of 100 ms, which divide 1600 evenly, so the difference comes out
    // exact.
    EXPECT_EQ(preloadTimesMs[1] - preloadTimesMs[0], 1600); // 300 + 300 + 1000
    EXPECT_EQ(statuses.back(), CoreStatus::connected);
    EXPECT_FALSE(app.reconnectArmed());
}

TEST_F(ConnectTest, BackgroundReconnectFollowsItsScheduleAndEnds) {
    preload = answers("unexpected EOF");
    AppController app(collaborators());
    app.scheduleBackgroundReconnect();
    // The ten attempts span 5 + 10 + 8 * 15 = 135 s, so 200 steps of 1 s leave room for the series
    // to end by itself. Both flags are checked because an attempt under way is not an armed timer.
    for (int i = 0; i < 200 && (app.reconnectArmed() || app.isReconnecting()); ++i)
        clock.advance(1s);
    ASSERT_EQ(preloadTimesMs.size(), 10u);
    // The first gap is the first time itself, counted from the clock's zero, where the series was
    // scheduled.
    std::vector<qint64> gaps{preloadTimesMs[0]};
    for (std::size_t i = 1; i < preloadTimesMs.size(); ++i)
        gaps.push_back(preloadTimesMs[i] - preloadTimesMs[i - 1]);
    EXPECT_EQ(gaps,
              (std::vector<qint64>{5000, 10000, 15000, 15000, 15000, 15000, 15000, 15000, 15000, 15000}));
    // The call after the tenth failure ends the series.
    EXPECT_EQ(app.reconnectAttempts(), 0);
    EXPECT_FALSE(app.reconnectArmed());
}

TEST_F(ConnectTest, WhatABackgroundAttemptDoesNext) {
    struct Case {
        const char *name;
        std::function<QCoro::Task<QString>()> preload;
        bool armedAgain;
        // No value means that the attempt reported no status at all.
        std::optional<CoreStatus> status;
    };
    // For raised errors the kind decides and not the wording: "Socket Timeout" of the plain kind
    // ends the series, while a time-out by kind arms the next attempt.
    const Case cases[] = {
        {"success", answers(""), false, CoreStatus::connected},
        {"eof result", answers("EOF"), true, std::nullopt},
        {"other result", answers("bad core"), false, std::nullopt},
        // Of the raised failures only a step that timed out is tried again.
        {"raised time-out", raises("Core socket connection timeout", CoreError::Kind::timedOut), true,
         std::nullopt},
        {"raised failure", raises("Socket Timeout"), false, std::nullopt},
        {"raised lost link", raises("socket done"), false, std::nullopt},
    };
    for (const Case &c : cases) {
        statuses.clear();
        preload = c.preload;
        AppController app(collaborators());
        app.scheduleBackgroundReconnect();
        clock.advance(5s);
        EXPECT_EQ(app.reconnectArmed(), c.armedAgain) << c.name;
        // The count reads 2 once the first attempt has failed and the second is armed. It is back
        // at 0 when the series is over, after a success as well as after giving up.
        EXPECT_EQ(app.reconnectAttempts(), c.armedAgain ? 2 : 0) << c.name;
        EXPECT_EQ(statuses.empty() ? std::nullopt : std::optional(statuses.back()), c.status) << c.name;
    }

    // An attempt the core leaves unanswered for 30 s timed out: the next one is armed.
    Completion<QString> never;
    preload = [&never, this]() -> QCoro::Task<QString> {
        co_return (co_await never.wait(clock)).value_or("");
    };
    AppController app(collaborators());
    app.scheduleBackgroundReconnect();
    clock.advance(5s);
    EXPECT_TRUE(app.isReconnecting());
    clock.advance(30s);
    EXPECT_FALSE(app.isReconnecting());
    EXPECT_TRUE(app.reconnectArmed());
    EXPECT_EQ(app.reconnectAttempts(), 2);
}

TEST_F(ConnectTest, AControllerDestroyedWhileItWaitsTouchesNothingWhenTheWaitEnds) {
    preload = answers("unexpected EOF");
    recovers = true;
    auto recovery = std::make_shared<Completion<bool>>();
    auto c = collaborators();
    c.platform.handleNetworkError = [this, recovery](QString, QString) -> QCoro::Task<bool> {
        // After this wait the lambda uses just its local answer. Its captures live in the
        // collaborators, and the controller's copy of those may be gone by then.
        const auto answer = co_await recovery->wait(clock);
        co_return answer.value_or(false);
    };
    auto app = std::make_unique<AppController>(c);
    bool done = false;
    auto run = [&]() -> QCoro::Task<> {
        co_await app->connectCore();
        done = true;
    };
    run();
    // One second covers the 300 + 300 ms of the first try, so the controller now waits for the
    // recovery answer.
    clock.advance(1s);
    ASSERT_EQ(preloadTimesMs.size(), 1u);
    app.reset();
    // The answer says "recovered", which would bring a second try after 1 s if the controller
    // still existed. The 5 s that follow give such a try time to show itself.
    recovery->finish(true);
    clock.advance(5s);
    EXPECT_TRUE(done);
    // No second preload, no status after the first.
    EXPECT_EQ(preloadTimesMs.size(), 1u);
    EXPECT_EQ(statuses, std::vector<CoreStatus>{CoreStatus::connecting});
}

// The controller points to the service and both use the clock, so they are declared in that order
// and destroyed in reverse.
struct DelayTest : ::testing::Test {
    ManualClock clock;
    std::unique_ptr<CoreService> service;
    std::unique_ptr<CoreController> controller;
    std::vector<Delay> stored;
    int sortNum = 0;
    test::FakeCore core;

    void SetUp() override {
        service = std::make_unique<CoreService>(test::isolatedServiceOptions(&clock));
        CoreControllerOptions c;
        c.service = service.get();
        c.clock = &clock;
        controller = std::make_unique<CoreController>(c);
    }

    AppController app() { return AppController(collaborators()); }

    AppControllerCollaborators collaborators() {
        AppControllerCollaborators c{.platform = test::quietPlatform()};
        c.core = controller.get();
        c.clock = &clock;
        // "Group" stands for "n2" and tests with its own URL.
        c.resolveProxy = [](const QString &name) {
            if (name == "Group")
                return AppControllerCollaborators::Resolved{"n2", QStringLiteral("http://group/")};
            // A result without a name stands for a group that leads to no proxy; such an entry is
            // skipped and stores nothing.
            if (name == "Empty")
                return AppControllerCollaborators::Resolved{};
            return AppControllerCollaborators::Resolved{name, std::nullopt};
        };
        c.realTestUrl = [](const std::optional<QString> &url) { return url.value_or("http://default/"); };
        c.setDelay = [this](const Delay &d) { stored.push_back(d); };
        c.addSortNum = [this] { ++sortNum; };
        return c;
    }

    void connectCore() {
        ASSERT_TRUE(core.connectTo(service->port(), service->issueSecret()));
        ASSERT_TRUE(test::waitUntil([&] { return service->isConnected(); }));
    }

    // Answers the half-open range [first, last) with a delay of 50, repeating the name and URL of
    // the request. The actions must have been read from the socket before.
    void answerFrom(std::size_t first, std::size_t last) {
        for (std::size_t i = first; i < last; ++i) {
            const json request = json::parse(core.actions[i]["data"].get<std::string>());
            core.answer(
                core.actions[i],
                json{{"name", request["proxy-name"]}, {"url", request["test-url"]}, {"value", 50}}.dump());
        }
    }
};

TEST_F(DelayTest, BatchesOfAHundredOneAfterTheOther) {
    connectCore();
    QStringList names;
    for (int i = 0; i < 250; ++i)
        names << QStringLiteral("n%1").arg(i);
    names << "n0"; // given twice, tested once
    AppController controllerApp = app();
    bool done = false;
    auto run = [&]() -> QCoro::Task<> {
        co_await controllerApp.testProxyDelays(names);
        done = true;
    };
    run();
    for (std::size_t batchEnd : {100u, 200u, 250u}) {
        ASSERT_TRUE(core.waitForActions(static_cast<int>(batchEnd)));
        // Nothing of the next batch before this one has finished: a batch is
        // written in one go, so anything early would already be here.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        core.read();
        EXPECT_EQ(core.actions.size(), batchEnd);
        // The last batch is short: 250 - 50 = 200 is its start, while the full ones start at 0 and
        // 100.
        answerFrom(batchEnd - (batchEnd == 250 ? 50 : 100), batchEnd);
    }
    ASSERT_TRUE(test::waitUntil([&] { return done; }));
    EXPECT_EQ(sortNum, 1);
    // Each of the 250 names is stored twice, first with 0 as the mark of a running test and then
    // with its result.
    EXPECT_EQ(stored.size(), 500u);
    EXPECT_EQ(stored.front(), (Delay{"n0", "http://default/", 0}));
    EXPECT_EQ(stored.back().value, std::optional<qint64>(50));
}

TEST_F(DelayTest, AControllerDestroyedWhileTestsRunStoresNothingLater) {
    connectCore();
    auto owner = std::make_unique<AppController>(collaborators());
    const QStringList names{"n1", "n2"};
    bool done = false;
    auto run = [&]() -> QCoro::Task<> {
        co_await owner->testProxyDelays(names);
        done = true;
    };
    run();
    ASSERT_TRUE(core.waitForActions(2));
    ASSERT_EQ(stored.size(), 2u); // the "testing" marks
    owner.reset();
    // The core controller belongs to the fixture and still takes the answers, so the task can end
    // without its owner.
    answerFrom(0, 2);
    ASSERT_TRUE(test::waitUntil([&] { return done; }));
    EXPECT_EQ(stored.size(), 2u);
    EXPECT_EQ(sortNum, 0);
}

TEST_F(DelayTest, GroupsResolveAndFailuresRecordMinusOne) {
    AppController controllerApp = app();
    bool done = false;
    const QStringList names{"Group", "Empty"};
    auto run = [&]() -> QCoro::Task<> {
        co_await controllerApp.testProxyDelays(names, QStringLiteral("http://given/"));
        done = true;
    };
    run();
    // The core is not connected: after the connection wait the test fails.
    clock.advance(30s);
    ASSERT_TRUE(test::waitUntil([&] { return done; }));
    // The group's own URL wins over the one passed in. The failed test leaves its mark of 0
    // followed by -1.
    EXPECT_EQ(stored, (std::vector<Delay>{{"n2", "http://group/", 0}, {"n2", "http://group/", -1}}));
    EXPECT_EQ(sortNum, 1);

    stored.clear();
    bool empty = false;
    auto none = [&]() -> QCoro::Task<> {
        co_await controllerApp.testProxyDelays(QStringList());
        empty = true;
    };
    none();
    // An empty list finishes without waiting, since neither the clock nor the event loop runs
    // here, yet it still counts one sort.
    EXPECT_TRUE(empty);
    EXPECT_EQ(sortNum, 2);
}

} // namespace
