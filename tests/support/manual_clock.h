#pragma once

#include "runtime/clock.h"

#include <QMutex>
#include <QObject>
#include <QPointer>

#include <atomic>
#include <map>
#include <optional>
#include <utility>

namespace kerravo {

// A clock that moves only when told to. Advancing it fires every due timer in
// time order (ties in the order they were armed), including timers armed by
// callbacks during the advance, with the clock reading each timer's due time.
// Timers may be armed from any thread: one armed on another thread than the
// advancing one is called back on its own thread's event loop.
class ManualClock final : public Clock {
public:
    // Starts at 2026-01-01T00:00:00Z unless told otherwise.
    explicit ManualClock(qint64 startUs = 1767225600LL * 1000000LL);

    qint64 nowUs() const override { return nowUs_.load(std::memory_order_relaxed); }
    qint64 monotonicUs() const override { return nowUs() - startUs_.load(std::memory_order_relaxed); }
    TimerId singleShot(Duration delay, Callback callback) override;
    TimerId repeating(Duration interval, Callback callback) override;
    void cancel(TimerId id) override;
    bool isActive(TimerId id) const override;

    void advance(Duration by);
    void advanceUs(qint64 byUs);
    // Moves the reading without firing timers: time passed that no timer saw
    // (a stalled event loop), so what fell due fires at the next advance.
    void setNowUs(qint64 us) { nowUs_ = us; }
    // Sets the wall-clock reading as a change of the machine's clock: the
    // monotonic reading and the time each pending timer has left stay as
    // they were (a repeating timer does not fire once for every interval of
    // the change).
    void changeWallClock(qint64 us);
    std::size_t pendingTimers() const {
        const QMutexLocker lock(&mutex_);
        return timers_.size();
    }
    // How long until the latest-due pending timer fires (tests wait for a
    // timer to be armed before they move the clock past it).
    std::optional<Duration> lastTimerIn() const {
        const QMutexLocker lock(&mutex_);
        if (queue_.empty())
            return std::nullopt;
        return std::chrono::duration_cast<Duration>(
            std::chrono::microseconds(queue_.rbegin()->first.first - nowUs_));
    }

private:
    struct Entry {
        qint64 intervalUs = 0;
        bool repeat = false;
        Callback callback;
        // Where to call back when armed on another thread than the advancing one.
        QPointer<QObject> loop;
    };
    TimerId arm(Duration interval, bool repeat, Callback callback);

    std::atomic<qint64> startUs_;
    std::atomic<qint64> nowUs_;
    mutable QMutex mutex_; // guards the timers
    // (due time, sequence) -> id; sequence keeps arming order among equal due times.
    std::map<std::pair<qint64, quint64>, TimerId> queue_;
    std::map<TimerId, std::pair<std::pair<qint64, quint64>, Entry>> timers_;
    quint64 sequence_ = 0;
    TimerId nextId_ = 1;
};

} // namespace kerravo
