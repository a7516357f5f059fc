#pragma once

#include "runtime/background/background_output.h"
#include "runtime/clock.h"

#include <QString>
#include <QVariant>

#include <map>
#include <optional>

namespace kerravo {

class TimerCoordinator;

// A map whose entries expire `ttl` after they were stored (never without one).
class TimedCache {
public:
    explicit TimedCache(std::optional<qint64> ttlUs) : ttlUs_(ttlUs) {}
    void put(const QString &key, QVariant value, qint64 nowUs);
    std::optional<QVariant> get(const QString &key) const;
    // Whether the key is held, expired or not.
    bool containsKey(const QString &key) const { return values_.contains(key); }
    int size() const { return int(values_.size()); }
    // Returns how many entries it removed.
    int removeExpired(qint64 nowUs);
    void clear();

private:
    std::optional<qint64> ttlUs_;
    std::map<QString, QVariant> values_;
    std::map<QString, qint64> times_;
};

// Five small time-limited caches swept of expired entries every two minutes.
// Created only by the mobile memory manager's moderate clean-up.
class PlanCacheManager {
public:
    struct Options {
        Clock *clock = nullptr;                  // nullptr: the process-wide clock at each use
        TimerCoordinator *coordinator = nullptr; // nullptr: the process-wide coordinator
        BackgroundOutput out;
    };

    explicit PlanCacheManager(Options options);
    PlanCacheManager(const PlanCacheManager &) = delete;
    PlanCacheManager &operator=(const PlanCacheManager &) = delete;

    static PlanCacheManager &instance();

    TimedCache &values() { return values_; }   // any value, 300 s
    TimedCache &maps() { return maps_; }       // maps of text to value, 1800 s
    TimedCache &texts() { return texts_; }     // texts, never expire
    TimedCache &images() { return images_; }   // decoded images, 600 s
    TimedCache &widgets() { return widgets_; } // built UI elements, 300 s
    qint64 nowUs() const { return clock().nowUs(); }

    void sweep();
    void clearAll();

private:
    Clock &clock() const { return clock_ ? *clock_ : Clock::instance(); }

    Clock *clock_ = nullptr;
    BackgroundOutput out_;
    TimedCache values_{300'000'000};
    TimedCache maps_{1800'000'000};
    TimedCache texts_{std::nullopt};
    TimedCache images_{600'000'000};
    TimedCache widgets_{300'000'000};
};

} // namespace kerravo
