/*
 * Holds keyed values beside the time they were stored and throws out the old ones on a timer. The
 * caller passes the current time to put, which renews the stamp of a key already held; a lookup
 * ignores age, so an entry past its lifetime is still returned until a sweep removes it. The
 * coordinator runs that sweep every 120 seconds from the moment a manager is built.
 */
#include "runtime/background/plan_cache_manager.h"

#include "runtime/timer_coordinator.h"

namespace kerravo {

void TimedCache::put(const QString &key, QVariant value, qint64 nowUs) {
    values_[key] = std::move(value);
    times_[key] = nowUs;
}

std::optional<QVariant> TimedCache::get(const QString &key) const {
    auto it = values_.find(key);
    if (it == values_.end())
        return std::nullopt;
    return it->second;
}

int TimedCache::removeExpired(qint64 nowUs) {
    if (!ttlUs_)
        return 0;
    int removed = 0;
    for (auto it = times_.begin(); it != times_.end();) {
        // Strictly greater: with a 300 s lifetime, an entry aged exactly 300 s stays until a later
        // sweep.
        if (nowUs - it->second > *ttlUs_) {
            values_.erase(it->first);
            it = times_.erase(it);
            ++removed;
        } else {
            ++it;
        }
    }
    return removed;
}

void TimedCache::clear() {
    values_.clear();
    times_.clear();
}

PlanCacheManager::PlanCacheManager(Options options) : clock_(options.clock), out_(std::move(options.out)) {
    TimerCoordinator &coordinator = options.coordinator ? *options.coordinator : TimerCoordinator::instance();
    coordinator.registerTimer(
        QStringLiteral("PlanCacheManager"), QStringLiteral("planCacheCleanup"), std::chrono::seconds(120),
        [this] { sweep(); }, false, 30);
}

PlanCacheManager &PlanCacheManager::instance() {
    static PlanCacheManager *manager = new PlanCacheManager(Options{});
    return *manager;
}

void PlanCacheManager::sweep() {
    const qint64 now = clock().nowUs();
    int removed = 0;
    // texts_ is left out: it has no lifetime, so removeExpired would return 0 for it.
    for (TimedCache *cache : {&values_, &maps_, &images_, &widgets_})
        removed += cache->removeExpired(now);
    if (removed > 0)
        out_.printLine(QStringLiteral("[Cache] Cleared %1 expired entries").arg(removed));
}

void PlanCacheManager::clearAll() {
    for (TimedCache *cache : {&values_, &maps_, &texts_, &images_, &widgets_})
        cache->clear();
    out_.printLine(QStringLiteral("[Cache] All caches cleared"));
}

} // namespace kerravo
