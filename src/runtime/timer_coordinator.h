#pragma once

#include "runtime/clock.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kerravo {

// One registered periodic job.
struct CoordinatedTimer {
    QString key; // owner + "." + name
    std::chrono::microseconds interval{0};
    std::function<void()> callback;  // called synchronously on the UI thread
    bool isCritical = false;         // survives its own errors, runs in deep background
    int maxExecutions = 0;           // run budget
    std::optional<qint64> lastRunUs; // monotonic time of the last successful run or heartbeat
};

// The one clock behind every periodic job: a single 1 s tick that runs the jobs
// whose interval has elapsed, with a run budget per job, at most 3 direct runs a
// tick (the rest through a pending queue within the same tick), a slow-job
// warning, and a deep-background mode in which only critical jobs run, every
// 300 ticks.
class TimerCoordinator {
public:
    using LogFn = std::function<void(const QString &message)>;

    struct Options {
        Clock *clock = nullptr; // nullptr: the process-wide clock at each use
        LogFn log;              // empty: SimpleLogger's info under "TimerCoordinator"
    };

    static constexpr std::chrono::milliseconds kTickInterval{1000};
    static constexpr int kDirectRunLimit = 3;
    static constexpr int kDeepHeartbeatTicks = 300;
    static constexpr qint64 kSlowJobUs = 500'000;
    // A tick that fires a little early still counts a job's interval as elapsed.
    static constexpr qint64 kTickSlackUs = 50'000;

    TimerCoordinator();
    explicit TimerCoordinator(Options options);
    ~TimerCoordinator();
    TimerCoordinator(const TimerCoordinator &) = delete;
    TimerCoordinator &operator=(const TimerCoordinator &) = delete;

    // The process-wide coordinator, created on first use and never destroyed.
    static TimerCoordinator &instance();

    // Registers (or replaces) the job owner.name; returns its key.
    QString registerTimer(const QString &owner, const QString &name, std::chrono::microseconds interval,
                          std::function<void()> callback, bool isCritical, int maxExecutions);
    void unregister(const QString &key);
    void initialize();
    void enterDeepBackground();
    void exitDeepBackground();

    bool isInitialized() const { return initialized_; }
    bool isDeepBackground() const { return deepBackground_; }
    int tickCount() const { return tickCount_; }
    bool isRegistered(const QString &key) const;
    // Keys in run order.
    QStringList keys() const;
    int executionCount(const QString &key) const { return executionCounts_.value(key, 0); }

    // How late the tick fired at worst since the last call (0 when it never was):
    // the time the UI thread could not run. Resets the reading.
    qint64 takeMaxTickLatenessUs();

private:
    using TimerPtr = std::shared_ptr<CoordinatedTimer>;

    Clock &clock() const { return clock_ ? *clock_ : Clock::instance(); }
    void log(const QString &message) const;
    void startTick();
    void onTick();
    void runDueTimers();
    void deepHeartbeat();
    void execute(const TimerPtr &job, qint64 tickUs);
    TimerPtr find(const QString &key) const;

    Clock *clock_ = nullptr;
    LogFn log_;
    ClockTimer tickTimer_;
    std::vector<TimerPtr> timers_;
    int tickCount_ = 0;
    bool initialized_ = false;
    bool deepBackground_ = false;
    int running_ = 0;
    QStringList pendingQueue_;
    QHash<QString, int> executionCounts_;
    std::optional<qint64> lastTickUs_;
    qint64 maxTickLatenessUs_ = 0;
};

} // namespace kerravo
