/*
 * Moves a manual clock by hand, so a pass of the task list happens exactly when a test advances
 * time. A list of coroutine tasks goes in through run(), passes follow a second apart, and stop()
 * ends them until the next run(). The results are read from counters, the pending flag and records
 * caught by a log sink.
 */
#include "runtime/app_logger.h"
#include "state/update_tasks.h"
#include "support/manual_clock.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace kerravo;
using namespace std::chrono_literals;

namespace {

struct UpdateTasksTest : ::testing::Test {
    ManualClock clock;
    UpdateTasks tasks{&clock};
    int runs = 0;
    UpdateTasks::Task counting() {
        return [this]() -> QCoro::Task<> {
            ++runs;
            co_return;
        };
    }
};

TEST_F(UpdateTasksTest, PassesRunOnceASecondAndNewTasksWhilePendingAreDropped) {
    tasks.run(QList<UpdateTasks::Task>{counting()});
    int other = 0;
    tasks.run(QList<UpdateTasks::Task>{[&]() -> QCoro::Task<> {
        ++other;
        co_return;
    }});
    clock.advance(999ms);
    EXPECT_EQ(runs, 0);
    clock.advance(1ms);
    EXPECT_EQ(runs, 1);
    // Both passes that fall due inside one advance must run, so runs goes from 1 to 3.
    clock.advance(2s);
    EXPECT_EQ(runs, 3);
    EXPECT_EQ(other, 0);
}

TEST_F(UpdateTasksTest, RunWithoutTasksAfterStopResumesThePreviousList) {
    tasks.run(QList<UpdateTasks::Task>{counting()});
    clock.advance(1s);
    tasks.stop();
    clock.advance(5s);
    EXPECT_EQ(runs, 1);
    tasks.run();
    clock.advance(1s);
    EXPECT_EQ(runs, 2);
}

TEST_F(UpdateTasksTest, FailingTaskSkipsTheRestOfThePassAndTheNextPassStillComes) {
    QList<AppLogRecord> lines;
    AppLogger::instance().setSink([&](const AppLogRecord &r) { lines.append(r); });
    int after = 0;
    tasks.run(QList<UpdateTasks::Task>{[]() -> QCoro::Task<> {
                                           throw std::runtime_error("traffic read failed");
                                           // Never reached, but it makes the lambda a coroutine,
                                           // so the exception is kept in the task and thrown where
                                           // that is awaited.
                                           co_return;
                                       },
                                       [&]() -> QCoro::Task<> {
                                           ++after;
                                           co_return;
                                       }});
    clock.advance(1s);
    // The sink writes to the local list by reference, so it is taken off before a failed ASSERT
    // could leave the test.
    AppLogger::instance().setSink({});
    EXPECT_EQ(after, 0);
    EXPECT_TRUE(tasks.isPending());
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0].payload, "[APP] Update task error: traffic read failed");
    EXPECT_EQ(lines[0].level, "warning");
}

TEST_F(UpdateTasksTest, StopDuringAPassKeepsTheTimerOff) {
    tasks.run(QList<UpdateTasks::Task>{[this]() -> QCoro::Task<> {
        ++runs;
        tasks.stop(); // the proxy stops while the pass runs
        co_return;
    }});
    clock.advance(1s);
    EXPECT_EQ(runs, 1);
    // The end of a pass must not start the timer again once a task has called stop().
    EXPECT_FALSE(tasks.isPending());
    clock.advance(5s);
    EXPECT_EQ(runs, 1);
}

} // namespace
