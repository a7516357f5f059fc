#pragma once

#include "runtime/background/background_output.h"
#include "runtime/clock.h"

#include <QString>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace kerravo {

class ImageCache;
class MemoryManager;
class PausableSubscription;
class TimerCoordinator;

// Looks after a window left open for hours: drops dead tracked timers and
// subscriptions, thins them out when there are too many, watches the image
// cache, and notices long idleness and long running time; in the background
// it switches to a slower check.
class LongRunningOptimizer {
public:
    struct Options {
        Clock *clock = nullptr;                  // nullptr: the process-wide clock at each use
        TimerCoordinator *coordinator = nullptr; // nullptr: the process-wide coordinator
        ImageCache *images = nullptr;            // nullptr: the process-wide image cache
        MemoryManager *memory = nullptr;         // nullptr: the process-wide memory manager
        BackgroundOutput out;
    };

    static inline const QString kOwner = QStringLiteral("LongRunningOptimizer");

    LongRunningOptimizer();
    explicit LongRunningOptimizer(Options options);
    LongRunningOptimizer(const LongRunningOptimizer &) = delete;
    LongRunningOptimizer &operator=(const LongRunningOptimizer &) = delete;

    static LongRunningOptimizer &instance();

    void initialize();
    // The dashboard's module-configuration subscription.
    void registerSubscription(std::shared_ptr<PausableSubscription> subscription);
    void trackSubscription(const QString &name, std::shared_ptr<PausableSubscription> subscription);
    void trackTimer(const QString &name, std::shared_ptr<ClockTimer> timer);
    void trackObject(std::weak_ptr<void> object) { objects_.push_back(std::move(object)); }
    void recordActivity() { lastActivityUs_ = clock().nowUs(); }

    void heartbeat();
    void memoryCheck();
    void routineCleanup();
    void deepCleanup();
    void checkLeakedTimers();
    void enterBackground();
    void exitBackground();
    void dispose();

    bool isInBackground() const { return inBackground_; }
    int gcCount() const { return gcCount_; }
    int pressureCount() const { return pressureCount_; }
    int trackedTimers() const { return int(timers_.size()); }
    int trackedSubscriptions() const { return int(subscriptions_.size()); }
    int trackedObjects() const { return int(objects_.size()); }
    QStringList trackedTimerNames() const;
    QStringList trackedSubscriptionNames() const;

private:
    Clock &clock() const { return clock_ ? *clock_ : Clock::instance(); }
    TimerCoordinator &coordinator() const;
    ImageCache &images() const;
    MemoryManager &memory() const;
    void requestCollection();
    void backgroundCheck();
    void registerRoutineCleanup();
    void print(const QString &text) const { out_.printLine(text); }

    Clock *clock_ = nullptr;
    TimerCoordinator *coordinator_ = nullptr;
    ImageCache *images_ = nullptr;
    MemoryManager *memory_ = nullptr;
    BackgroundOutput out_;
    std::optional<qint64> startUs_;
    std::optional<qint64> lastActivityUs_;
    std::optional<qint64> lastCleanupUs_;
    std::optional<qint64> backgroundEntryUs_;
    bool inBackground_ = false;
    std::vector<std::pair<QString, std::shared_ptr<ClockTimer>>> timers_;
    std::vector<std::pair<QString, std::shared_ptr<PausableSubscription>>> subscriptions_;
    std::vector<std::weak_ptr<void>> objects_;
    int gcCount_ = 0;
    int pressureCount_ = 0;
    qint64 backgroundDurationUs_ = 0;
};

} // namespace kerravo
