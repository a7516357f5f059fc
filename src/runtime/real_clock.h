#pragma once

#include "runtime/clock.h"

#include <QElapsedTimer>

#include <atomic>
#include <memory>

namespace kerravo {

// The clock of the running application, on Qt's precise timers. Safe to use
// from any thread with an event loop: a timer fires on the thread that armed
// it, and may be cancelled from any thread (it then never calls back).
class RealClock final : public Clock {
public:
    RealClock();
    ~RealClock() override;

    qint64 nowUs() const override;
    qint64 monotonicUs() const override;
    TimerId singleShot(Duration delay, Callback callback) override;
    TimerId repeating(Duration interval, Callback callback) override;
    void cancel(TimerId id) override;
    bool isActive(TimerId id) const override;

    // What the timers of every thread share: the armed ones, by id. A timer
    // holds it too, so that one firing after the clock has gone stays silent.
    struct Armed;

private:
    TimerId start(Duration interval, bool repeat, Callback callback);

    QElapsedTimer monotonic_;
    std::shared_ptr<Armed> armed_;
    std::atomic<TimerId> nextId_{1};
};

} // namespace kerravo
