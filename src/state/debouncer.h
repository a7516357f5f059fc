#pragma once

#include "runtime/clock.h"
#include "state/function_tag.h"

#include <functional>
#include <map>
#include <optional>

namespace kerravo {

// Runs an operation once, one quiet period after the last of a burst of calls
// (the last call wins). Each FunctionTag has its own pending timer, so kinds
// of operation never disturb each other.
class Debouncer {
public:
    static constexpr Clock::Duration defaultDelay{600};

    static Debouncer &instance();
    // nullptr: the process-wide clock at the time of each call.
    explicit Debouncer(Clock *clock = nullptr) : clock_(clock) {}
    ~Debouncer();
    Debouncer(const Debouncer &) = delete;
    Debouncer &operator=(const Debouncer &) = delete;

    // The callback's arguments travel in its captures.
    void call(FunctionTag key, std::function<void()> callback,
              std::optional<Clock::Duration> delay = std::nullopt);
    bool isPending(FunctionTag key) const { return timers_.contains(key); }

private:
    struct Pending {
        Clock *clock;
        Clock::TimerId id;
    };
    Clock &clock() const { return clock_ ? *clock_ : Clock::instance(); }

    Clock *clock_;
    std::map<FunctionTag, Pending> timers_;
};

// Runs an operation at most once per period: the first call of a period arms
// it and it runs at the period's end; calls inside the period are dropped.
class Throttler {
public:
    static constexpr Clock::Duration defaultDelay{600};

    static Throttler &instance();
    explicit Throttler(Clock *clock = nullptr) : clock_(clock) {}
    ~Throttler();
    Throttler(const Throttler &) = delete;
    Throttler &operator=(const Throttler &) = delete;

    // True when the call was dropped because the key's period is running.
    bool call(FunctionTag key, std::function<void()> callback,
              std::optional<Clock::Duration> delay = std::nullopt);
    // Makes the key free; a pending run does not come.
    void cancel(FunctionTag key);
    bool isPending(FunctionTag key) const { return timers_.contains(key); }

private:
    struct Pending {
        Clock *clock;
        Clock::TimerId id;
    };
    Clock &clock() const { return clock_ ? *clock_ : Clock::instance(); }

    Clock *clock_;
    std::map<FunctionTag, Pending> timers_;
};

} // namespace kerravo
