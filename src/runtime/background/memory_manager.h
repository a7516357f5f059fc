#pragma once

#include "runtime/background/background_output.h"
#include "runtime/clock.h"
#include "runtime/lifetime.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <list>
#include <map>
#include <optional>

namespace kerravo {

class ImageCache;
class TimerCoordinator;

// A least-recently-used map of at most 100 entries, least recent first.
class DataCache {
public:
    static constexpr int kCapacity = 100;

    // Makes the entry the most recent one; nothing for an absent key.
    std::optional<QVariant> get(const QString &key);
    void put(const QString &key, QVariant value);
    int length() const { return int(entries_.size()); }
    QStringList keys() const;
    void clear() { entries_.clear(); }
    // Keeps the `keep` most recently used entries, most recent first; 0 empties
    // the cache; a negative count, or one not below the length, keeps all.
    void trim(int keep);

private:
    struct Entry {
        QString key;
        QVariant value;
    };
    std::list<Entry> entries_;
};

// The channel on which the platform posts system messages to the UI (a
// memory-pressure notice among them); one handler at a time.
class SystemMessageChannel {
public:
    using Handler = std::function<void(const QVariant &message)>;
    void setHandler(Handler handler) { handler_ = std::move(handler); }
    bool hasHandler() const { return static_cast<bool>(handler_); }
    void deliver(const QVariant &message) const {
        if (handler_)
            handler_(message);
    }
    static SystemMessageChannel &instance();

private:
    Handler handler_;
};

// Keeps the decoded-image cache within its limits, holds the small data cache,
// cleans up every five minutes and answers memory pressure with an emergency
// clean-up.
class MemoryManager {
public:
    struct Options {
        Clock *clock = nullptr;                  // nullptr: the process-wide clock at each use
        TimerCoordinator *coordinator = nullptr; // nullptr: the process-wide coordinator
        ImageCache *images = nullptr;            // nullptr: the process-wide image cache
        SystemMessageChannel *channel = nullptr; // nullptr: the process-wide channel
        BackgroundOutput out;
    };

    static constexpr int kImageCountLimit = 50;
    static constexpr qint64 kImageBytesLimit = 100LL << 20;
    static constexpr qint64 kRoutineImageBytes = 50LL << 20;

    MemoryManager();
    explicit MemoryManager(Options options);
    ~MemoryManager();
    MemoryManager(const MemoryManager &) = delete;
    MemoryManager &operator=(const MemoryManager &) = delete;

    static MemoryManager &instance();

    void initialize();
    void routineCleanup();
    // Empties the caches at once; completes after the release pass.
    QCoro::Task<> emergencyCleanup();
    void trimDataCache(int keep = 0) { dataCache_.trim(keep); }
    void dispose();

    bool isUnderPressure() const { return pressure_; }
    DataCache &dataCache() { return dataCache_; }
    const DataCache &dataCache() const { return dataCache_; }
    ImageCache &images() const;
    std::map<QString, QVariant> &objectCache() { return objectCache_; }

private:
    Clock &clock() const { return clock_ ? *clock_ : Clock::instance(); }
    TimerCoordinator &coordinator() const;
    SystemMessageChannel &channel() const;
    QCoro::Task<> onPressure();
    void print(const QString &text) const { out_.printLine(text); }

    Clock *clock_ = nullptr;
    TimerCoordinator *coordinator_ = nullptr;
    ImageCache *images_ = nullptr;
    SystemMessageChannel *channel_ = nullptr;
    BackgroundOutput out_;
    std::map<QString, QVariant> objectCache_;
    DataCache dataCache_;
    bool pressure_ = false;
    Lifetime lifetime_;
};

} // namespace kerravo
