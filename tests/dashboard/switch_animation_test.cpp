/*
 * Moves a SwitchAnimation with a manual clock, so the expected values are exact. One instance is
 * taken through stopped, running, paused and resumed, and each phase relies on the time the
 * earlier ones reached.
 */
#include "ui/pages/dashboard/switch_animation.h"

#include "support/manual_clock.h"

#include <gtest/gtest.h>

using namespace kerravo;

TEST(SwitchAnimation, PulsesAndTurnsInStepsOnlyWhileRunning) {
    ManualClock clock;
    SwitchAnimation motion(&clock);
    EXPECT_EQ(motion.interval(), SwitchAnimation::kStepMs);
    int steps = 0;
    QObject::connect(&motion, &SwitchAnimation::stepped, [&] { ++steps; });

    // Stopped, the clock moves nothing.
    clock.advance(Clock::Duration(1000));
    EXPECT_EQ(steps, 0);

    motion.setRunning(true);
    struct Case {
        int toMs; // animation time reached, from the start
        qreal pulse;
        qreal turn;
    };
    // Pulse climbs for 2000 ms and falls for 2000, while turn takes 20000. At 21000 both are 1000
    // ms into a cycle: 1000 / 2000 = 0.5 and 1000 / 20000 = 0.05.
    const Case cases[] = {
        {125, 0.0625, 0.00625},   {1000, 0.5, 0.05}, {2000, 1.0, 0.1},
        {3000, 0.5, 0.15},        {4000, 0.0, 0.2},  {10000, 1.0, 0.5},
        {19875, 0.0625, 0.99375}, {20000, 0.0, 0.0}, {21000, 0.5, 0.05},
    };
    int at = 0;
    for (const Case &c : cases) {
        // The clock takes a difference, so toMs must rise from case to case.
        clock.advance(Clock::Duration(c.toMs - at));
        at = c.toMs;
        EXPECT_DOUBLE_EQ(motion.pulse(), c.pulse) << c.toMs;
        EXPECT_DOUBLE_EQ(motion.turn(), c.turn) << c.toMs;
    }
    EXPECT_EQ(steps, 21000 / SwitchAnimation::kStepMs);

    // Paused, it stands still where it was, and goes on from there.
    motion.setRunning(false);
    clock.advance(Clock::Duration(5000));
    // Had the pause counted, 26000 ms would give a pulse of 1.0.
    EXPECT_DOUBLE_EQ(motion.pulse(), 0.5);
    motion.setRunning(true);
    clock.advance(Clock::Duration(SwitchAnimation::kStepMs));
    EXPECT_DOUBLE_EQ(motion.pulse(), 0.5625);
    EXPECT_DOUBLE_EQ(motion.turn(), 0.05625);
}
