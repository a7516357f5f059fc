#include "runtime/clock.h"

#include "runtime/real_clock.h"

namespace kerravo {

namespace {
Clock *installed = nullptr;
}

Clock &Clock::instance() {
    if (installed)
        return *installed;
    static RealClock real;
    return real;
}

void Clock::setInstance(Clock *clock) { installed = clock; }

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

bool ClockTimer::isActive() const { return id_ != 0 && clock().isActive(id_); }

} // namespace kerravo
