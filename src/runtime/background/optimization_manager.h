#pragma once

#include "models/json.h"
#include "runtime/background/background_output.h"
#include "runtime/background/lifecycle_state.h"
#include "runtime/clock.h"
#include "runtime/lifetime.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace kerravo {

class BackgroundResourceManager;
class BoomManager;
class DiagnosticLogger;
class ImageCache;
class LeakDetector;
class LongRunningOptimizer;
class MemoryManager;
class TimerManager;

// The memory part of the optimisation status.
struct MemoryStatus {
    bool isUnderPressure = false;
    double imageCacheSizeMB = 0;
    int imageCount = 0;
    int dataCacheEntries = 0;
    bool operator==(const MemoryStatus &) const = default;
    // Also carries "level" ("critical" under pressure, else "normal"), which
    // the health monitor's repair test reads.
    ordered_json toJson() const;
};

// The one entry point of background optimisation ("Ultimate"): starts the
// managers in order, follows the lifecycle, stages clean-ups while the
// application stays in the background, picks a way back by the time away, and
// runs a coordination check every two minutes and a health monitor every five.
class UltimateOptimizationManager {
public:
    struct Options {
        Clock *clock = nullptr; // nullptr: the process-wide clock and managers
        BoomManager *boom = nullptr;
        BackgroundResourceManager *resources = nullptr;
        LeakDetector *leaks = nullptr;
        TimerManager *timers = nullptr;
        LongRunningOptimizer *optimizer = nullptr;
        MemoryManager *memory = nullptr;
        DiagnosticLogger *diagnostics = nullptr;
        ImageCache *images = nullptr;
        BackgroundOutput out;
    };

    enum class ResumePath { fast, normal, deep, critical };

    static inline const QString kTag = QStringLiteral("Ultimate");

    UltimateOptimizationManager();
    explicit UltimateOptimizationManager(Options options);
    ~UltimateOptimizationManager();
    UltimateOptimizationManager(const UltimateOptimizationManager &) = delete;
    UltimateOptimizationManager &operator=(const UltimateOptimizationManager &) = delete;

    static UltimateOptimizationManager &instance();
    static ResumePath pathFor(qint64 awayUs);

    void initialize();
    void onLifecycleChanged(AppLifecycleState state);
    ordered_json status() const;
    void dispose();
    // The guard's periodic "coordination_check" and "health_monitor".
    void coordinationCheck();
    void healthMonitor();

    bool isInitialized() const { return initialized_; }
    bool isDisposed() const { return disposed_; }
    AppLifecycleState lifecycleState() const { return state_; }
    const ordered_json &statistics() const { return statistics_; }

private:
    Clock &clock() const { return clock_ ? *clock_ : Clock::instance(); }
    BoomManager &boom() const;
    BackgroundResourceManager &resources() const;
    LeakDetector &leaks() const;
    TimerManager &timers() const;
    LongRunningOptimizer &optimizer() const;
    MemoryManager &memory() const;
    DiagnosticLogger &diagnostics() const;
    ImageCache &images() const;
    void print(const QString &text) const { out_.printLine(text); }
    void log(const QString &message) const { out_.logInfo(kTag, message); }
    void count(const char *key);

    void enterBackground();
    void resume();
    void fastResume();
    void normalResume();
    void deepResume();
    QCoro::Task<> criticalResume();
    void returnToForeground();
    // Runs `action` after `delay` unless released meanwhile.
    void later(Clock::Duration delay, std::function<void()> action);
    void autoRepair(const ordered_json &report);

    Clock *clock_ = nullptr;
    BoomManager *boom_ = nullptr;
    BackgroundResourceManager *resources_ = nullptr;
    LeakDetector *leaks_ = nullptr;
    TimerManager *timers_ = nullptr;
    LongRunningOptimizer *optimizer_ = nullptr;
    MemoryManager *memory_ = nullptr;
    DiagnosticLogger *diagnostics_ = nullptr;
    ImageCache *images_ = nullptr;
    BackgroundOutput out_;
    bool initialized_ = false;
    bool disposed_ = false;
    AppLifecycleState state_ = AppLifecycleState::resumed;
    std::optional<qint64> backgroundEntryUs_;
    std::optional<qint64> initUs_;
    ordered_json statistics_;
    Lifetime lifetime_;
};

} // namespace kerravo
