/*
 * Drives Debouncer and Throttler through a ManualClock, so delays pass only when a test calls
 * advance(), and due callbacks run inside that call. Both limiters keep their state per
 * FunctionTag. The debouncer restarts its wait on a repeated call and runs the last callback; the
 * throttler keeps the first callback of a period and answers true for the ones it drops.
 */
#include "state/debouncer.h"
#include "support/manual_clock.h"

#include <QString>

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

using namespace kerravo;
using namespace std::chrono_literals;

namespace {

// A new fixture is built for each test, so time never carries over. The limiters hold the clock's
// address and are locals of the test body, so they are destroyed before it.
struct LimiterTest : ::testing::Test {
    ManualClock clock;
};

TEST_F(LimiterTest, DebounceBurstRunsOnceWithTheLastCallsArguments) {
    Debouncer debouncer(&clock);
    std::vector<std::pair<QString, QString>> runs;
    const std::pair<QString, QString> calls[] = {{"g1", "a"}, {"g2", "b"}, {"g3", "c"}};
    for (const auto &call : calls) {
        debouncer.call(FunctionTag::changeProxy, [&runs, call] { runs.push_back(call); });
        // 200 ms is shorter than the default delay, so calls two and three each arrive while the
        // previous one is still waiting.
        clock.advance(200ms);
    }
    // 200 ms after the third call: still quiet.
    EXPECT_TRUE(runs.empty());
    // The calls came at 0, 200 and 400 ms and the clock stands at 600. This step reaches 999; the
    // next millisecond makes 1000, which is 400 plus the default 600.
    clock.advance(399ms);
    EXPECT_TRUE(runs.empty());
    clock.advance(1ms);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0], (std::pair<QString, QString>{"g3", "c"}));
    EXPECT_FALSE(debouncer.isPending(FunctionTag::changeProxy));
}

TEST_F(LimiterTest, DebounceDelayDefaultsAndKeysAreIndependent) {
    Debouncer debouncer(&clock);
    int saves = 0, checks = 0;
    // An empty optional selects the default delay, so this one is still waiting at 100 ms and has
    // run by 600.
    debouncer.call(
        FunctionTag::savePreferences, [&] { ++saves; }, std::nullopt);
    debouncer.call(
        FunctionTag::checkIp, [&] { ++checks; }, 100ms);
    clock.advance(100ms);
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(saves, 0);
    clock.advance(500ms);
    EXPECT_EQ(saves, 1);
}

TEST_F(LimiterTest, FailingCallbackLeavesNeitherKeyBlocked) {
    Debouncer debouncer(&clock);
    Throttler throttler(&clock);
    debouncer.call(FunctionTag::updateGroups, [] { throw std::runtime_error("boom"); });
    // The callback's exception travels out through advance(), and the key must be released all the
    // same.
    EXPECT_THROW(clock.advance(600ms), std::runtime_error);
    EXPECT_FALSE(debouncer.isPending(FunctionTag::updateGroups));

    EXPECT_FALSE(throttler.call(
        FunctionTag::logs, [] { throw std::runtime_error("boom"); }, 300ms));
    EXPECT_THROW(clock.advance(300ms), std::runtime_error);
    // False means accepted: the period whose callback threw no longer holds the key.
    EXPECT_FALSE(throttler.call(
        FunctionTag::logs, [] {}, 300ms));
}

TEST_F(LimiterTest, ThrottleRunsTheFirstCallOfEachPeriodAtItsEnd) {
    Throttler throttler(&clock);
    std::vector<std::pair<int, qint64>> runs; // (call number, run time ms)
    std::vector<bool> dropped;
    const qint64 start = clock.monotonicMs();
    for (int i = 0; i < 10; ++i) {
        dropped.push_back(throttler.call(
            FunctionTag::logs, [&, i] { runs.emplace_back(i, clock.monotonicMs() - start); }, 300ms));
        // Advancing after the call puts call i at i * 100 ms. The run due at 300 therefore happens
        // before call 3, which opens the next period.
        clock.advance(100ms);
    }
    // Calls at 0, 300, 600 and 900 ms open periods; each runs 300 ms later.
    const std::vector<std::pair<int, qint64>> expected = {{0, 300}, {3, 600}, {6, 900}};
    EXPECT_EQ(runs, expected);
    EXPECT_EQ(dropped, (std::vector<bool>{false, true, true, false, true, true, false, true, true, false}));
    // The clock moves from 1000 to 1300, yet call 9 records 1200: a callback sees its own due
    // time, not the end of the step.
    clock.advance(300ms);
    EXPECT_EQ(runs.back(), (std::pair<int, qint64>{9, 1200}));
}

TEST_F(LimiterTest, ThrottleCancelFreesTheKeyAndDropsThePendingRun) {
    Throttler throttler(&clock);
    int pauses = 0;
    throttler.call(
        FunctionTag::renderPause, [&] { ++pauses; }, 5s);
    clock.advance(2s);
    throttler.cancel(FunctionTag::renderPause);
    clock.advance(10s);
    EXPECT_EQ(pauses, 0);
    EXPECT_FALSE(throttler.call(
        FunctionTag::renderPause, [&] { ++pauses; }, 5s));
    clock.advance(5s);
    EXPECT_EQ(pauses, 1);
}

} // namespace
