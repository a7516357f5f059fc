#pragma once

#include "models/json.h"
#include "runtime/background/background_output.h"
#include "runtime/clock.h"

#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>

namespace kerravo {

class TimerCoordinator;

// The registry of managed timers ("UnifiedTimerManager" with the coordinator):
// switched between foreground, background and deep background, it pauses the
// non-critical timers away from the foreground and resumes them on return,
// drops finished ones every five minutes and points out timers that look leaked.
class TimerManager {
public:
    struct Options {
        Clock *clock = nullptr;                  // nullptr: the process-wide clock at each use
        TimerCoordinator *coordinator = nullptr; // nullptr: the process-wide coordinator
        BackgroundOutput out;
    };

    static inline const QString kTag = QStringLiteral("TimerManager");
    static inline const QString kOwner = QStringLiteral("UnifiedTimerManager");
    // A running non-critical periodic timer this old that has run this often
    // looks forgotten by its owner.
    static constexpr qint64 kLeakAgeUs = 30LL * 60 * 1'000'000;
    static constexpr int kLeakExecutions = 1000;

    TimerManager();
    explicit TimerManager(Options options);
    TimerManager(const TimerManager &) = delete;
    TimerManager &operator=(const TimerManager &) = delete;

    static TimerManager &instance();

    void initialize();
    // Starts a managed timer under `name`, replacing one of that name.
    void registerTimer(const QString &name, Clock::Duration interval, std::function<void()> callback,
                       bool periodic, bool critical);
    void cancelTimer(const QString &name);

    void cleanup();
    void enterBackground();
    void exitBackground();
    void enterDeepBackground();
    void exitDeepBackground();
    QStringList findLeaks() const;
    ordered_json status() const;

    bool isInBackground() const { return inBackground_; }
    bool isInDeepBackground() const { return inDeepBackground_; }
    bool isActive(const QString &name) const;
    bool isPaused(const QString &name) const;

private:
    struct Entry {
        Clock::Duration interval{0};
        std::function<void()> callback;
        bool periodic = false;
        bool critical = false;
        bool paused = false;
        bool finished = false;
        qint64 createdUs = 0;
        std::unique_ptr<ClockTimer> timer;
    };

    Clock &clock() const { return clock_ ? *clock_ : Clock::instance(); }
    TimerCoordinator &coordinator() const;
    void start(const QString &name, Entry &entry);
    void registerCleanup();
    int pauseNonCritical();
    int resumePaused();
    void log(const QString &message) const { out_.logInfo(kTag, message); }

    Clock *clock_ = nullptr;
    TimerCoordinator *coordinator_ = nullptr;
    BackgroundOutput out_;
    std::map<QString, Entry> timers_;
    std::map<QString, int> executionCounts_;
    bool inBackground_ = false;
    bool inDeepBackground_ = false;
    int created_ = 0;
    int cleaned_ = 0;
    std::optional<qint64> lastCleanupUs_;
};

} // namespace kerravo
