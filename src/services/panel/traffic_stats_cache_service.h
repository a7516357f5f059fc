#pragma once

// The user record (30 minutes) and the traffic log (24 hours), kept in memory
// and in the preferences store with the time they were fetched. A copy read
// back from the store keeps its stored time.

#include "models/json.h"
#include "runtime/clock.h"

#include <optional>

namespace kerravo {

class PreferencesStore;

class TrafficStatsCacheService {
public:
    static inline const QString userInfoKey = QStringLiteral("user_info_cache");
    static inline const QString userInfoTimeKey = QStringLiteral("user_info_cache_time");
    static inline const QString trafficKey = QStringLiteral("traffic_stats_cache");
    static inline const QString trafficTimeKey = QStringLiteral("traffic_stats_cache_time");
    static constexpr qint64 userInfoLifetimeMs = 30LL * 60 * 1000;
    static constexpr qint64 trafficLifetimeMs = 24LL * 60 * 60 * 1000;

    // The process-wide cache over the application's preferences.
    static TrafficStatsCacheService &instance();
    explicit TrafficStatsCacheService(PreferencesStore *store, Clock *clock = nullptr);

    std::optional<json> getCachedUserInfo();
    void cacheUserInfo(const json &userInfo);
    void clearUserInfo();

    std::optional<json> getCachedTrafficLog();
    void cacheTrafficLog(const json &log);
    void clearTrafficCache();

    void clearAll();

    // "2025-10-13T09:30:00.123456": local time with microseconds.
    static QString timeText(qint64 epochUs);
    static std::optional<qint64> parseTimeText(const QString &text);

    // The keys, lifetime and log texts of one of the two copies.
    struct Texts;

private:
    struct Slot {
        std::optional<json> value;
        std::optional<qint64> atUs;
    };
    std::optional<json> read(Slot &slot, const Texts &texts);
    bool write(Slot &slot, const Texts &texts, const json &value);
    void clear(Slot &slot, const Texts &texts);
    Clock &clock() const { return clock_ ? *clock_ : Clock::instance(); }

    PreferencesStore *store_;
    Clock *clock_;
    Slot userInfo_;
    Slot traffic_;
};

} // namespace kerravo
