#include "state/debouncer.h"

namespace kerravo {

KeyedTimers::~KeyedTimers() {
    for (const auto &[key, pending] : timers_)
        pending.clock->cancel(pending.id);
}

void KeyedTimers::cancel(FunctionTag key) {
    if (const auto it = timers_.find(key); it != timers_.end()) {
        it->second.clock->cancel(it->second.id);
        timers_.erase(it);
    }
}

void KeyedTimers::arm(FunctionTag key, std::optional<Clock::Duration> delay, std::function<void()> fired) {
    Clock &c = clock_ ? *clock_ : Clock::instance();
    timers_[key] = Pending{&c, c.singleShot(delay.value_or(defaultDelay), std::move(fired))};
}

Debouncer &Debouncer::instance() {
    static Debouncer debouncer;
    return debouncer;
}

void Debouncer::call(FunctionTag key, std::function<void()> callback, std::optional<Clock::Duration> delay) {
    cancel(key);
    arm(key, delay, [this, key, cb = std::move(callback)] {
        // The entry goes first, so a failing callback never leaves the key blocked.
        release(key);
        cb();
    });
}

Throttler &Throttler::instance() {
    static Throttler throttler;
    return throttler;
}

bool Throttler::call(FunctionTag key, std::function<void()> callback, std::optional<Clock::Duration> delay) {
    if (isPending(key))
        return true;
    arm(key, delay, [this, key, cb = std::move(callback)] {
        // Calls made while the callback runs still fall into this period; the
        // key is free again afterwards, also when the callback fails.
        struct Release {
            Throttler *self;
            FunctionTag key;
            ~Release() { self->release(key); }
        } guard{this, key};
        cb();
    });
    return false;
}

} // namespace kerravo
