#pragma once

#include <QtGlobal>

#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>

namespace kerravo {

// The one clock of the system. Every timer, time limit, debounce, throttle and
// clock reading goes through it, so that tests can drive time by hand.
class Clock {
public:
    using TimerId = quint64;
    using Callback = std::function<void()>;
    using Duration = std::chrono::milliseconds;

    virtual ~Clock() = default;

    // Wall-clock time since the Unix epoch.
    virtual qint64 nowUs() const = 0;
    qint64 nowMs() const { return nowUs() / 1000; }
    // Monotonic time, only good for measuring intervals.
    virtual qint64 monotonicUs() const = 0;
    qint64 monotonicMs() const { return monotonicUs() / 1000; }

    // Timers. A timer id is never reused; cancelling an unknown or fired id is a no-op.
    virtual TimerId singleShot(Duration delay, Callback callback) = 0;
    virtual TimerId repeating(Duration interval, Callback callback) = 0;
    virtual void cancel(TimerId id) = 0;
    virtual bool isActive(TimerId id) const = 0;

    // An awaitable that resumes the awaiting coroutine after `delay`.
    struct SleepAwaiter {
        Clock &clock;
        Duration delay;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) {
            clock.singleShot(delay, [handle] { handle.resume(); });
        }
        void await_resume() const noexcept {}
    };
    SleepAwaiter sleep(Duration delay) { return SleepAwaiter{*this, delay}; }

    // The process-wide clock: the real one unless a test installed another.
    static Clock &instance();
    // Installs `clock` as the process-wide clock (nullptr restores the real one).
    // The caller keeps ownership.
    static void setInstance(Clock *clock);
};

// A timer owned by an object: cancelled when replaced or destroyed.
class ClockTimer {
public:
    ClockTimer() = default;
    explicit ClockTimer(Clock &clock) : clock_(&clock) {}
    // nullptr: the process-wide clock at each use.
    explicit ClockTimer(Clock *clock) : clock_(clock) {}
    ~ClockTimer() { stop(); }
    ClockTimer(const ClockTimer &) = delete;
    ClockTimer &operator=(const ClockTimer &) = delete;

    void startSingleShot(Clock::Duration delay, Clock::Callback callback);
    void startRepeating(Clock::Duration interval, Clock::Callback callback);
    void stop();
    bool isActive() const;

private:
    Clock &clock() const { return clock_ ? *clock_ : Clock::instance(); }
    Clock *clock_ = nullptr;
    Clock::TimerId id_ = 0;
};

} // namespace kerravo
