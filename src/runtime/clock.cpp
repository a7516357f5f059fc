/*
 * Hands out the process-wide clock and lets each ClockTimer hold one timer at a time. Starting
 * either kind first cancels the previous id; an id of 0 stands for no timer, so stopping twice
 * does nothing more.
 */
#include "runtime/clock.h"

#include "runtime/real_clock.h"

#include "models/date_time.h"

namespace kerravo {

namespace {
Clock *installed = nullptr;

// Records stamped on creation (log lines and the like) take "now" from this clock.
const bool localNowInstalled = [] {
    // Asks for the instance on every call, so a clock installed later also stamps new records.
    setLocalNowSource(+[]() -> qint64 { return Clock::instance().nowUs(); });
    return true;
}();
} // namespace

Clock &Clock::instance() {
    if (installed)
        return *installed;
    static RealClock real;
    return real;
}

void Clock::setInstance(Clock *clock) {
    installed = clock;
}

void ClockTimer::startSingleShot(Clock::Duration delay, Clock::Callback callback) {
    stop();
    id_ = clock().singleShot(delay, std::move(callback));
}

void ClockTimer::startRepeating(Clock::Duration interval, Clock::Callback callback) {
    stop();
    id_ = clock().repeating(interval, std::move(callback));
}

void ClockTimer::stop() {
    if (id_ != 0) {
        clock().cancel(id_);
        id_ = 0;
    }
}

bool ClockTimer::isActive() const {
    return id_ != 0 && clock().isActive(id_);
}

} // namespace kerravo
