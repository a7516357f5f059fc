#pragma once

#include "runtime/clock.h"

#include <chrono>
#include <functional>
#include <optional>

namespace kerravo {

// Keeps written-but-unflushed log data from waiting longer than the flush
// interval, whatever the periodic flush jobs' run budgets say: the first
// pending line arms a single-shot timer, and a caller can also ask whether the
// oldest pending line is overdue (the event loop may have been busy).
class FlushDeadline {
public:
    FlushDeadline(Clock *clock, std::chrono::milliseconds interval, std::function<void()> flush);

    // Data became pending; arms the deadline when nothing was pending.
    void notePending();
    // The pending data was written out.
    void flushed();
    bool isPending() const { return oldestUs_.has_value(); }
    // Whether the oldest pending data is older than the interval.
    bool overdue() const;

private:
    Clock &clock() const { return clock_ ? *clock_ : Clock::instance(); }

    Clock *clock_;
    std::chrono::milliseconds interval_;
    std::function<void()> flush_;
    std::optional<qint64> oldestUs_;
    ClockTimer timer_;
};

} // namespace kerravo
