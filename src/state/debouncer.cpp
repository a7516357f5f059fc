#include "state/debouncer.h"

namespace kerravo {

Debouncer &Debouncer::instance() {
    static Debouncer debouncer;
    return debouncer;
}

Debouncer::~Debouncer() {
    for (const auto &[key, pending] : timers_)
        pending.clock->cancel(pending.id);
}

void Debouncer::call(FunctionTag key, std::function<void()> callback, std::optional<Clock::Duration> delay) {
    if (const auto it = timers_.find(key); it != timers_.end()) {
        it->second.clock->cancel(it->second.id);
        timers_.erase(it);
    }
    Clock &c = clock();
    const auto id = c.singleShot(delay.value_or(defaultDelay), [this, key, cb = std::move(callback)] {
        // The entry goes first, so a failing callback never leaves the key blocked.
        timers_.erase(key);
        cb();
    });
    timers_[key] = Pending{&c, id};
}

Throttler &Throttler::instance() {
    static Throttler throttler;
    return throttler;
}

Throttler::~Throttler() {
    for (const auto &[key, pending] : timers_)
        pending.clock->cancel(pending.id);
}

bool Throttler::call(FunctionTag key, std::function<void()> callback, std::optional<Clock::Duration> delay) {
    if (timers_.contains(key))
        return true;
    Clock &c = clock();
    const auto id = c.singleShot(delay.value_or(defaultDelay), [this, key, cb = std::move(callback)] {
        // Calls made while the callback runs still fall into this period.
        struct Release {
            Throttler *self;
            FunctionTag key;
            ~Release() { self->timers_.erase(key); }
        } release{this, key};
        cb();
    });
    timers_[key] = Pending{&c, id};
    return false;
}

void Throttler::cancel(FunctionTag key) {
    if (const auto it = timers_.find(key); it != timers_.end()) {
        it->second.clock->cancel(it->second.id);
        timers_.erase(it);
    }
}

} // namespace kerravo
