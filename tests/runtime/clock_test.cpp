#include "runtime/manual_clock.h"
#include "runtime/real_clock.h"
#include "support/run_task.h"

#include <QCoro/QCoroTask>
#include <QDateTime>

#include <gtest/gtest.h>

#include <vector>

using namespace kerravo;
using namespace std::chrono_literals;

TEST(ManualClock, FiresDueTimersInOrderOnlyWhenDue) {
    ManualClock clock;
    std::vector<int> fired;
    const qint64 start = clock.nowMs();
    std::vector<qint64> at;
    clock.singleShot(300ms, [&] { fired.push_back(3); at.push_back(clock.nowMs() - start); });
    clock.singleShot(100ms, [&] { fired.push_back(1); at.push_back(clock.nowMs() - start); });
    clock.singleShot(100ms, [&] { fired.push_back(2); at.push_back(clock.nowMs() - start); });

    clock.advance(99ms);
    EXPECT_TRUE(fired.empty());
    clock.advance(1ms);
    EXPECT_EQ(fired, (std::vector<int>{1, 2}));
    clock.advance(1000ms);
    EXPECT_EQ(fired, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(at, (std::vector<qint64>{100, 100, 300}));
    EXPECT_EQ(clock.nowMs() - start, 1100);
}

TEST(ManualClock, CancelAndRepeat) {
    ManualClock clock;
    int single = 0, ticks = 0;
    const auto id = clock.singleShot(50ms, [&] { ++single; });
    EXPECT_TRUE(clock.isActive(id));
    clock.cancel(id);
    EXPECT_FALSE(clock.isActive(id));
    clock.cancel(id); // cancelling twice is harmless

    const auto rep = clock.repeating(1s, [&] { ++ticks; });
    clock.advance(3500ms);
    EXPECT_EQ(ticks, 3);
    clock.cancel(rep);
    clock.advance(10s);
    EXPECT_EQ(ticks, 3);
    EXPECT_EQ(single, 0);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(ManualClock, TimersArmedDuringAdvanceFireInTheSameAdvance) {
    ManualClock clock;
    std::vector<qint64> at;
    const qint64 start = clock.nowMs();
    clock.singleShot(10ms, [&] {
        at.push_back(clock.nowMs() - start);
        clock.singleShot(5ms, [&] { at.push_back(clock.nowMs() - start); });
        clock.singleShot(100ms, [&] { at.push_back(clock.nowMs() - start); });
    });
    clock.advance(50ms);
    EXPECT_EQ(at, (std::vector<qint64>{10, 15}));
    clock.advance(100ms);
    EXPECT_EQ(at, (std::vector<qint64>{10, 15, 110}));
}

TEST(ManualClock, ClockTimerCancelsOnDestruction) {
    ManualClock clock;
    int fired = 0;
    {
        ClockTimer timer(clock);
        timer.startSingleShot(10ms, [&] { ++fired; });
        EXPECT_TRUE(timer.isActive());
    }
    clock.advance(1s);
    EXPECT_EQ(fired, 0);
}

namespace {
QCoro::Task<int> sleepThenAnswer(Clock &clock) {
    co_await clock.sleep(30s);
    co_return 42;
}
} // namespace

TEST(ManualClock, CoroutineSleepCompletesOnlyWhenAdvanced) {
    ManualClock clock;
    std::optional<int> answer;
    auto run = [&]() -> QCoro::Task<> { answer = co_await sleepThenAnswer(clock); };
    auto task = run();
    clock.advance(29999ms);
    EXPECT_FALSE(answer.has_value());
    clock.advance(1ms);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, 42);
}

TEST(RealClock, SleepResumesAfterTheDelay) {
    RealClock clock;
    const qint64 before = clock.monotonicUs();
    auto sleeper = [&]() -> QCoro::Task<qint64> {
        co_await clock.sleep(20ms);
        co_return clock.monotonicUs();
    };
    const auto after = test::runTask(sleeper());
    ASSERT_TRUE(after.has_value());
    EXPECT_GE(*after - before, 20000);
    EXPECT_NEAR(double(clock.nowMs()), double(QDateTime::currentMSecsSinceEpoch()), 1000.0);
}
