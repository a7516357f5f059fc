#include "runtime/real_clock.h"
#include "support/manual_clock.h"
#include "support/run_task.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QSemaphore>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace kerravo;
using namespace std::chrono_literals;

TEST(ManualClock, FiresDueTimersInOrderOnlyWhenDue) {
    ManualClock clock;
    std::vector<int> fired;
    const qint64 start = clock.nowMs();
    std::vector<qint64> at;
    clock.singleShot(300ms, [&] {
        fired.push_back(3);
        at.push_back(clock.nowMs() - start);
    });
    clock.singleShot(100ms, [&] {
        fired.push_back(1);
        at.push_back(clock.nowMs() - start);
    });
    clock.singleShot(100ms, [&] {
        fired.push_back(2);
        at.push_back(clock.nowMs() - start);
    });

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

// The machine's clock set to the real date: timers keep what they had left,
// a stall (setNowUs) makes what fell due fire at once.
TEST(ManualClock, AClockChangeLeavesTimersTheirTimeAndAStallMakesThemDue) {
    ManualClock clock;
    int ticks = 0, single = 0;
    clock.repeating(1s, [&] { ++ticks; });
    clock.singleShot(500ms, [&] { ++single; });
    const qint64 monotonic = clock.monotonicUs();
    clock.changeWallClock(clock.nowUs() + 30LL * 24 * 3600 * 1000000);
    EXPECT_EQ(clock.monotonicUs(), monotonic);
    clock.advance(400ms);
    EXPECT_EQ(single, 0);
    clock.advance(600ms);
    EXPECT_EQ(single, 1);
    EXPECT_EQ(ticks, 1);

    clock.setNowUs(clock.nowUs() + 5000 * 1000); // five seconds no timer saw
    clock.advance(0ms);
    EXPECT_EQ(ticks, 6);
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

namespace {
// A thread with its own event loop and an object living there to run work on.
struct LoopThread {
    QThread thread;
    QObject context;
    LoopThread() {
        context.moveToThread(&thread);
        thread.start();
    }
    ~LoopThread() {
        thread.quit();
        thread.wait();
    }
    template <typename F> void run(F work) {
        QMetaObject::invokeMethod(&context, work, Qt::BlockingQueuedConnection);
    }
};
} // namespace

TEST(RealClock, TimersFireOnTheThreadThatArmedThemAndStaySilentOnceCancelledElsewhere) {
    RealClock clock;
    constexpr int threads = 4, timersEach = 500;
    std::vector<std::unique_ptr<LoopThread>> loops;
    std::atomic<int> fired{0}, wrongThread{0}, cancelledFired{0}, laterFired{0};
    for (int t = 0; t < threads; ++t)
        loops.push_back(std::make_unique<LoopThread>());
    for (auto &loop : loops) {
        QThread *own = &loop->thread;
        // Armed from several threads at once.
        QMetaObject::invokeMethod(
            &loop->context,
            [&, own] {
                for (int i = 0; i < timersEach; ++i)
                    clock.singleShot(0ms, [&, own] {
                        if (QThread::currentThread() != own)
                            ++wrongThread;
                        ++fired;
                    });
            },
            Qt::QueuedConnection);
    }
    for (auto &loop : loops) {
        // A due timer whose loop is held up is cancelled from this thread;
        // when its loop goes on it must stay silent.
        QSemaphore armed, release;
        Clock::TimerId id = 0;
        QMetaObject::invokeMethod(
            &loop->context,
            [&] {
                id = clock.singleShot(0ms, [&] { ++cancelledFired; });
                armed.release();
                release.acquire();
            },
            Qt::QueuedConnection);
        armed.acquire();
        clock.cancel(id);
        EXPECT_FALSE(clock.isActive(id));
        release.release();
        // Armed after the cancelled one was due: it fires after it would have.
        loop->run([&] { clock.singleShot(1ms, [&] { ++laterFired; }); });
    }
    ASSERT_TRUE(test::waitUntil([&] { return fired == threads * timersEach && laterFired == threads; }));
    EXPECT_EQ(wrongThread, 0);
    EXPECT_EQ(cancelledFired, 0);
}

TEST(ManualClock, ATimerArmedOnAnotherThreadIsCalledBackThere) {
    ManualClock clock;
    LoopThread loop;
    std::atomic<QThread *> firedOn{nullptr};
    loop.run([&] { clock.singleShot(10ms, [&] { firedOn = QThread::currentThread(); }); });
    clock.advance(9ms);
    EXPECT_EQ(firedOn.load(), nullptr);
    clock.advance(1ms);
    ASSERT_TRUE(test::waitUntil([&] { return firedOn.load() != nullptr; }));
    EXPECT_EQ(firedOn.load(), &loop.thread);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(RealClock, TimersMayBeCancelledFromCallbacksAndNestedLoops) {
    RealClock clock;
    // A repeating timer stops itself from its own callback; a second one, whose
    // callback runs a nested loop, is cancelled by a third timer firing inside
    // that loop while the second's callback is still on the stack; a plain
    // cancel frees at once and never calls back.
    int repeats = 0, nestedDone = 0, plainFired = 0;
    Clock::TimerId self = 0, outer = 0;
    self = clock.repeating(1ms, [&] {
        if (++repeats == 3)
            clock.cancel(self);
    });
    outer = clock.repeating(1ms, [&] {
        if (nestedDone)
            return;
        clock.singleShot(1ms, [&] { clock.cancel(outer); });
        test::waitUntil([&] { return !clock.isActive(outer); }, 2000);
        ++nestedDone;
    });
    const Clock::TimerId plain = clock.singleShot(1ms, [&] { ++plainFired; });
    clock.cancel(plain);
    ASSERT_TRUE(test::waitUntil([&] { return repeats == 3 && nestedDone == 1; }));
    test::waitUntil([] { return false; }, 30);
    EXPECT_EQ(repeats, 3);
    EXPECT_EQ(nestedDone, 1);
    EXPECT_EQ(plainFired, 0);
    EXPECT_FALSE(clock.isActive(self));
    EXPECT_FALSE(clock.isActive(outer));
}

// The wall time in microseconds is one clock's reading: successive stamps
// never run backwards within a millisecond, and they are the wall time.
TEST(RealClock, WallTimeInMicrosecondsNeverRunsBackwards) {
    RealClock clock;
    qint64 last = clock.nowUs();
    int backwards = 0;
    for (int i = 0; i < 200'000; ++i) {
        const qint64 now = clock.nowUs();
        backwards += now < last ? 1 : 0;
        last = now;
    }
    EXPECT_EQ(backwards, 0);
    EXPECT_LE(std::abs(clock.nowUs() / 1000 - QDateTime::currentMSecsSinceEpoch()), 50);
}
