#pragma once

#include "runtime/clock.h"
#include "state/function_tag.h"

#include <functional>
#include <map>
#include <optional>

namespace kerravo {

// One pending timer per FunctionTag, so that kinds of operation never
// disturb each other. Shared by the Debouncer and the Throttler.
class KeyedTimers {
public:
    static constexpr Clock::Duration defaultDelay{600};

    // nullptr: the process-wide clock at the time of each call.
    explicit KeyedTimers(Clock *clock = nullptr) : clock_(clock) {}
    ~KeyedTimers();
    KeyedTimers(const KeyedTimers &) = delete;
    KeyedTimers &operator=(const KeyedTimers &) = delete;

    bool isPending(FunctionTag key) const { return timers_.contains(key); }
    // Makes the key free; a pending run does not come.
    void cancel(FunctionTag key);

protected:
    // Arms the key's timer (600 ms when no delay is given); `fired` runs when it expires.
    void arm(FunctionTag key, std::optional<Clock::Duration> delay, std::function<void()> fired);
    void release(FunctionTag key) { timers_.erase(key); }

private:
    struct Pending {
        Clock *clock;
        Clock::TimerId id;
    };
    Clock *clock_;
    std::map<FunctionTag, Pending> timers_;
};

// Runs an operation once, one quiet period after the last of a burst of calls
// (the last call wins).
class Debouncer : public KeyedTimers {
public:
    using KeyedTimers::KeyedTimers;
    static Debouncer &instance();

    // The callback's arguments travel in its captures.
    void call(FunctionTag key, std::function<void()> callback,
              std::optional<Clock::Duration> delay = std::nullopt);
};

// Runs an operation at most once per period: the first call of a period arms
// it and it runs at the period's end; calls inside the period are dropped.
class Throttler : public KeyedTimers {
public:
    using KeyedTimers::KeyedTimers;
    static Throttler &instance();

    // True when the call was dropped because the key's period is running.
    bool call(FunctionTag key, std::function<void()> callback,
              std::optional<Clock::Duration> delay = std::nullopt);
};

} // namespace kerravo
