#pragma once

#include "models/json.h"
#include "runtime/background/background_output.h"
#include "runtime/clock.h"
#include "runtime/lifetime.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariant>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

class QObject;
class QThread;

namespace kerravo {

class BackgroundResourceManager;
class LongRunningOptimizer;
class MemoryManager;
class PausableSubscription;

// The anti-overload guard: named timers, a bounded task queue drained three
// tasks every 16 ms, coalesced pending updates run every 100 ms, a health
// check every minute, a background protection that stops task processing and
// after 30 minutes away clears out the managers, and a worker thread for
// computations off the UI thread. Its timers are plain clock timers.
class BoomManager {
public:
    using Callback = std::function<void()>;
    // A reply of the worker: the result, or the error's text.
    using Completion = std::function<void(std::optional<QVariant> result, const QString &error)>;

    struct Options {
        Clock *clock = nullptr;          // nullptr: the process-wide clock at each use
        MemoryManager *memory = nullptr; // nullptr: the process-wide managers
        BackgroundResourceManager *resources = nullptr;
        LongRunningOptimizer *optimizer = nullptr;
        BackgroundOutput out;
        bool startWorker = true;
    };

    static constexpr int kQueueLimit = 200;
    static constexpr int kDropLimit = 50;
    static constexpr int kTasksPerTick = 3;
    static constexpr int kLongQueue = 100;
    static constexpr qint64 kTaskLimitUs = 5'000'000;
    static constexpr std::chrono::milliseconds kQueueInterval{16};
    static constexpr std::chrono::milliseconds kUpdateInterval{100};
    static constexpr std::chrono::seconds kRequestTimeout{30};

    BoomManager();
    explicit BoomManager(Options options);
    ~BoomManager();
    BoomManager(const BoomManager &) = delete;
    BoomManager &operator=(const BoomManager &) = delete;

    static BoomManager &instance();

    void initialize();
    void createTimer(const QString &name, Clock::Duration interval, Callback callback, bool periodic = false);
    void cancelTimer(const QString &name);
    void addTask(const QString &label, Callback callback, bool highPriority = false);
    void scheduleUpdate(const QString &name, Callback callback);
    // Runs `computation` on the UI thread right after the current step.
    QCoro::Task<ordered_json> runTask(std::function<ordered_json()> computation);
    void addSubscription(const QString &name, std::shared_ptr<PausableSubscription> subscription);
    void pauseNonCriticalSubscriptions();
    void cancelNonCriticalTimers();
    void deepClean();
    void removeExpiredTasks();
    void enterBackground();
    void enterForeground();
    void emergencyCleanup();
    void healthCheck();
    void dispose();

    // Sends `task` to the worker; `done` gets the reply, a failure, or a
    // time-out. Returns the request's id (0 without a worker).
    int submit(std::function<QVariant()> task, Completion done, Clock::Duration timeout = kRequestTimeout);
    // A message the worker sent to the main side.
    void handleInboxMessage(const QVariant &message);

    bool isInitialized() const { return initialized_; }
    bool hasWorker() const { return static_cast<bool>(thread_); }
    bool isQueueProcessing() const { return queueProcessor_.isActive(); }
    int queueLength() const { return int(queue_.size()); }
    int pendingUpdates() const { return int(updates_.size()); }
    int pendingRequests() const { return int(requests_.size()); }
    int backgroundMinutes() const { return backgroundMinutes_; }
    bool hasTimer(const QString &name) const { return timers_.contains(name); }
    int timerCount() const { return int(timers_.size()); }
    int subscriptionCount() const { return int(subscriptions_.size()); }
    const ordered_json &metrics() const { return metrics_; }
    static QString metricsText(const ordered_json &metrics);

private:
    struct Task {
        Callback callback;
        qint64 createdUs = 0;
        int priority = 0;
    };
    struct NamedTimer {
        std::unique_ptr<ClockTimer> timer;
        bool critical = true;
    };
    struct PendingUpdate {
        Callback callback;
        qint64 timeUs = 0;
        quint64 sequence = 0;
    };

    Clock &clock() const { return clock_ ? *clock_ : Clock::instance(); }
    MemoryManager &memory() const;
    BackgroundResourceManager &resources() const;
    LongRunningOptimizer &optimizer() const;
    void print(const QString &text) const { out_.printLine(text); }
    void runTimer(const QString &name, const Callback &callback);
    void startQueueProcessor();
    void processQueue();
    void processUpdates();
    void backgroundMonitor();
    void startWorker();
    void stopWorker();
    void resetMetrics();
    bool isCriticalName(const QString &name) const { return criticalNames_.contains(name); }

    Clock *clock_ = nullptr;
    MemoryManager *memory_ = nullptr;
    BackgroundResourceManager *resources_ = nullptr;
    LongRunningOptimizer *optimizer_ = nullptr;
    BackgroundOutput out_;
    bool wantWorker_ = true;
    bool initialized_ = false;
    std::optional<qint64> startUs_;
    std::optional<qint64> lastActivityUs_;
    std::optional<qint64> backgroundEntryUs_;
    int backgroundMinutes_ = 0;
    ordered_json metrics_;
    std::deque<Task> queue_;
    ClockTimer queueProcessor_;
    bool processing_ = false;
    std::map<QString, NamedTimer> timers_;
    std::map<QString, std::shared_ptr<PausableSubscription>> subscriptions_;
    std::set<QString> criticalNames_{QStringLiteral("proxy"), QStringLiteral("core"), QStringLiteral("vpn")};
    std::map<QString, PendingUpdate> updates_;
    quint64 updateSequence_ = 0;
    ClockTimer updateProcessor_;
    struct Inbox {
        std::function<void(const QVariant &)> listener;
    };
    std::unique_ptr<QThread> thread_;
    QObject *workerContext_ = nullptr; // lives on the worker thread
    // The main side's end: the worker holds it weakly and reaches it only
    // through the UI thread's event loop.
    std::shared_ptr<Inbox> inbox_;
    std::map<int, Completion> requests_;
    std::map<int, std::unique_ptr<ClockTimer>> requestTimeouts_;
    int nextRequestId_ = 1;
    Lifetime lifetime_;
};

} // namespace kerravo
