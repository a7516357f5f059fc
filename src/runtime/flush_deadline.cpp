#include "runtime/flush_deadline.h"

namespace kerravo {

FlushDeadline::FlushDeadline(Clock *clock, std::chrono::milliseconds interval, std::function<void()> flush)
    : clock_(clock), interval_(interval), flush_(std::move(flush)), timer_(clock) {}

void FlushDeadline::notePending() {
    if (oldestUs_)
        return;
    oldestUs_ = clock().monotonicUs();
    timer_.startSingleShot(interval_, [this] {
        // The flush may find nothing to write to yet; it then stays pending
        // until the owner calls notePending again.
        oldestUs_.reset();
        flush_();
    });
}

void FlushDeadline::flushed() {
    oldestUs_.reset();
    timer_.stop();
}

bool FlushDeadline::overdue() const {
    return oldestUs_ && clock().monotonicUs() - *oldestUs_ >= qint64(interval_.count()) * 1000;
}

} // namespace kerravo
