/*
 * Keeps two JSON values, the user info and the traffic log, each in a memory slot and in the
 * preferences store under a value key and a time key. Both share one read, write and clear, and a
 * Texts record supplies the keys, the lifetime, the expected shape and the log lines. A read tries
 * memory, then the store, and refills memory from what it finds there; a write goes to the store
 * first. Without a store a write fails and leaves memory alone, so nothing is cached at all.
 */
#include "services/panel/traffic_stats_cache_service.h"
#include "runtime/log.h"

#include "state/preferences.h"
#include "state/preferences_store.h"

#include <QDateTime>

namespace kerravo {

namespace {
void log(const QString &line) {
    debugLine(line);
}
} // namespace

// What sets one cached value apart from the other. The keys are references, so the strings behind
// them must outlive the record. The records are filled by position and the log lines share one
// type, so a swapped pair would still compile: keep the initializers in this order.
struct TrafficStatsCacheService::Texts {
    const QString &valueKey;
    const QString &timeKey;
    qint64 lifetimeMs;
    bool list; // an array of objects, else one object
    QString memory, noTime, expired, noData, stored, readFailed, saved, saveFailed, cleared, clearFailed;
};

namespace {

const TrafficStatsCacheService::Texts &userTexts();
const TrafficStatsCacheService::Texts &trafficTexts();

} // namespace

TrafficStatsCacheService &TrafficStatsCacheService::instance() {
    static TrafficStatsCacheService service(Preferences::instance().store());
    return service;
}

TrafficStatsCacheService::TrafficStatsCacheService(PreferencesStore *store, Clock *clock)
    : store_(store), clock_(clock) {}

// Writes local time with six fraction digits and no offset; parseTimeText reads it back as local
// time. The milliseconds supply the date down to the second and the fraction comes from the
// microseconds: an epoch value ending in 5'000'042 gives ".000042".
QString TrafficStatsCacheService::timeText(qint64 epochUs) {
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(epochUs / 1000).toLocalTime();
    // The second modulo keeps the fraction within 0 to 999,999 for a negative time too, where a
    // plain % would be negative.
    const qint64 micros = ((epochUs % 1'000'000) + 1'000'000) % 1'000'000;
    return local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.")) +
           QStringLiteral("%1").arg(micros, 6, 10, QLatin1Char('0'));
}

// The inverse of timeText, with a looser fraction: none at all, or one to nine digits. A dot with
// nothing after it, or any other character there, gives nothing.
std::optional<qint64> TrafficStatsCacheService::parseTimeText(const QString &text) {
    const qsizetype dot = text.indexOf(QLatin1Char('.'));
    const QString whole = dot < 0 ? text : text.left(dot);
    QDateTime time = QDateTime::fromString(whole, QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    if (!time.isValid())
        return std::nullopt;
    qint64 micros = 0;
    if (dot >= 0) {
        QString fraction = text.mid(dot + 1);
        if (fraction.isEmpty() || fraction.size() > 9)
            return std::nullopt;
        for (QChar c : fraction)
            if (!c.isDigit())
                return std::nullopt;
        // Padded on the right and cut to microseconds: "5" becomes 500000 and "123456789" becomes
        // 123456.
        fraction = fraction.leftJustified(6, QLatin1Char('0')).left(6);
        micros = fraction.toLongLong();
    }
    return time.toMSecsSinceEpoch() * 1000 + micros;
}

// Answers from memory while the slot is young enough, else from the store. Only an expired entry
// is removed; one with an unreadable time or content stays until a write or clear replaces it.
std::optional<json> TrafficStatsCacheService::read(Slot &slot, const Texts &t) {
    const qint64 now = clock().nowUs();
    // Times are in microseconds and lifetimes in milliseconds, hence the division.
    if (slot.value && slot.atUs && (now - *slot.atUs) / 1000 < t.lifetimeMs) {
        log(t.memory);
        return slot.value;
    }
    if (!store_) {
        log(t.noTime);
        return std::nullopt;
    }
    const std::optional<QString> timeText = store_->getString(t.timeKey);
    if (!timeText) {
        log(t.noTime);
        return std::nullopt;
    }
    const std::optional<qint64> at = parseTimeText(*timeText);
    if (!at) {
        log(t.readFailed + QStringLiteral("FormatException: Invalid date format"));
        return std::nullopt;
    }
    if ((now - *at) / 1000 > t.lifetimeMs) {
        log(t.expired);
        // Empties the slot and both keys, so the next read finds no time and stops there.
        clear(slot, t);
        return std::nullopt;
    }
    const std::optional<QString> text = store_->getString(t.valueKey);
    if (!text) {
        log(t.noData);
        return std::nullopt;
    }
    // With exceptions off, broken text gives a discarded value, which is neither array nor object
    // and so fails the shape check below.
    json decoded = json::parse(text->toStdString(), nullptr, false);
    bool good = t.list ? decoded.is_array() : decoded.is_object();
    // One entry that is no object spoils the whole list; an empty list is good.
    if (good && t.list)
        for (const json &entry : decoded)
            good = good && entry.is_object();
    if (!good) {
        log(t.readFailed + QStringLiteral("缓存内容格式不正确"));
        return std::nullopt;
    }
    slot.value = decoded;
    // The slot takes the time of the original write, not of this read, so loading from the store
    // does not extend the lifetime.
    slot.atUs = *at;
    log(t.stored + *timeText + QStringLiteral(")"));
    return decoded;
}

// Returns whether the value was stored. The slot changes only after both keys were written, so a
// failure leaves memory as it was.
bool TrafficStatsCacheService::write(Slot &slot, const Texts &t, const json &value) {
    const qint64 now = clock().nowUs();
    if (!store_ ||
        !store_->setString(t.valueKey, fromStd(value.dump(-1, ' ', false, json::error_handler_t::replace))) ||
        !store_->setString(t.timeKey, timeText(now))) {
        log(t.saveFailed + QStringLiteral("偏好设置写入失败"));
        return false;
    }
    slot.value = value;
    slot.atUs = now;
    return true;
}

// Memory is emptied first and whatever the store answers; without a store that alone counts as
// cleared.
void TrafficStatsCacheService::clear(Slot &slot, const Texts &t) {
    slot.value.reset();
    slot.atUs.reset();
    if (store_ && (!store_->remove(t.valueKey) || !store_->remove(t.timeKey))) {
        log(t.clearFailed + QStringLiteral("偏好设置写入失败"));
        return;
    }
    log(t.cleared);
}

std::optional<json> TrafficStatsCacheService::getCachedUserInfo() {
    return read(userInfo_, userTexts());
}

void TrafficStatsCacheService::cacheUserInfo(const json &userInfo) {
    if (write(userInfo_, userTexts(), userInfo))
        log(userTexts().saved);
}

void TrafficStatsCacheService::clearUserInfo() {
    clear(userInfo_, userTexts());
}

std::optional<json> TrafficStatsCacheService::getCachedTrafficLog() {
    return read(traffic_, trafficTexts());
}

void TrafficStatsCacheService::cacheTrafficLog(const json &entries) {
    // The traffic line has a %1 for the number of entries, which the user-info line lacks; that is
    // why the callers log success and not write().
    if (write(traffic_, trafficTexts(), entries))
        log(trafficTexts().saved.arg(entries.size()));
}

void TrafficStatsCacheService::clearTrafficCache() {
    clear(traffic_, trafficTexts());
}

void TrafficStatsCacheService::clearAll() {
    clearTrafficCache();
    clearUserInfo();
}

namespace {

// Built on first use and kept for the rest of the process, so the reference handed out stays
// valid. The false asks for a single object.
const TrafficStatsCacheService::Texts &userTexts() {
    static const TrafficStatsCacheService::Texts texts{
        TrafficStatsCacheService::userInfoKey,
        TrafficStatsCacheService::userInfoTimeKey,
        TrafficStatsCacheService::userInfoLifetimeMs,
        false,
        QStringLiteral("[TRAFFIC_CACHE] 使用内存缓存的用户信息"),
        QStringLiteral("[TRAFFIC_CACHE] 无用户信息缓存"),
        QStringLiteral("[TRAFFIC_CACHE] 用户信息缓存已过期"),
        QStringLiteral("[TRAFFIC_CACHE] 用户信息缓存为空"),
        QStringLiteral("[TRAFFIC_CACHE] 使用持久化缓存的用户信息 ("),
        QStringLiteral("[TRAFFIC_CACHE] 读取用户信息缓存失败: "),
        QStringLiteral("[TRAFFIC_CACHE] 用户信息已缓存"),
        QStringLiteral("[TRAFFIC_CACHE] 保存用户信息缓存失败: "),
        QStringLiteral("[TRAFFIC_CACHE] 用户信息缓存已清除"),
        QStringLiteral("[TRAFFIC_CACHE] 清除用户信息缓存失败: ")};
    return texts;
}

// The true asks for an array of objects. The line for a stored hit ends in an open bracket, which
// read() closes after the time.
const TrafficStatsCacheService::Texts &trafficTexts() {
    static const TrafficStatsCacheService::Texts texts{
        TrafficStatsCacheService::trafficKey,
        TrafficStatsCacheService::trafficTimeKey,
        TrafficStatsCacheService::trafficLifetimeMs,
        true,
        QStringLiteral("[TRAFFIC_CACHE] 使用内存缓存的流量统计数据"),
        QStringLiteral("[TRAFFIC_CACHE] 无缓存数据"),
        QStringLiteral("[TRAFFIC_CACHE] 缓存已过期"),
        QStringLiteral("[TRAFFIC_CACHE] 缓存数据为空"),
        QStringLiteral("[TRAFFIC_CACHE] 使用持久化缓存的流量统计数据 ("),
        QStringLiteral("[TRAFFIC_CACHE] 读取缓存失败: "),
        QStringLiteral("[TRAFFIC_CACHE] 流量统计数据已缓存 (%1 条记录)"),
        QStringLiteral("[TRAFFIC_CACHE] 保存缓存失败: "),
        QStringLiteral("[TRAFFIC_CACHE] 流量统计缓存已清除"),
        QStringLiteral("[TRAFFIC_CACHE] 清除缓存失败: ")};
    return texts;
}

} // namespace

} // namespace kerravo
