/*
 * Schedules the application's small jobs: a task queue worked off a few at a time, named updates
 * of which the last one wins, named timers, and requests run on a worker thread. initialize()
 * starts the queue and update tickers and the health check, and the worker if wanted. In the
 * background the queue stands still and a monitor starts emergencyCleanup() after more than 30
 * minutes; enterForeground() undoes this. dispose() ends everything and allows another
 * initialize(). Worker replies are posted back through qApp, so requests_ is not touched from the
 * worker thread.
 */
#include "runtime/background/boom_manager.h"
#include "runtime/log_text.h"

#include "runtime/background/background_resource_manager.h"
#include "runtime/background/long_running_optimizer.h"
#include "runtime/background/memory_manager.h"
#include "runtime/background/pausable_subscription.h"
#include "runtime/local_time_text.h"

#include <QCoreApplication>
#include <QThread>

#include <exception>

namespace kerravo {

namespace {
constexpr int kNarrow = 46;
constexpr qint64 kMinuteUs = 60'000'000;

// Strings lose their JSON quotes; everything else but null is printed as dump() writes it.
QString valueText(const ordered_json &value) {
    if (value.is_null())
        return QStringLiteral("null");
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(value.dump());
}

QString narrowBanner(const QStringList &lines) {
    QString text;
    for (const QString &line : lines)
        text += line + QLatin1Char('\n');
    return text;
}
} // namespace

BoomManager::BoomManager() : BoomManager(Options{}) {}

BoomManager::BoomManager(Options options)
    : clock_(options.clock), memory_(options.memory), resources_(options.resources),
      optimizer_(options.optimizer), out_(std::move(options.out)), wantWorker_(options.startWorker),
      queueProcessor_(options.clock), updateProcessor_(options.clock) {
    resetMetrics();
    // Null says that no task has been added yet; addTask() puts a local time text in its place.
    metrics_["lastUpdateTime"] = nullptr;
}

// Waiting completions are dropped without a call, unlike in dispose(). stopWorker() then blocks
// until the task the worker is running has returned.
BoomManager::~BoomManager() {
    lifetime_.end();
    requests_.clear(); // nobody is left to tell
    stopWorker();
}

BoomManager &BoomManager::instance() {
    static BoomManager *manager = new BoomManager;
    return *manager;
}

// The fallback is looked up at each use, not in the constructor, so building this manager does not
// create the others.
MemoryManager &BoomManager::memory() const {
    return memory_ ? *memory_ : MemoryManager::instance();
}
BackgroundResourceManager &BoomManager::resources() const {
    return resources_ ? *resources_ : BackgroundResourceManager::instance();
}
LongRunningOptimizer &BoomManager::optimizer() const {
    return optimizer_ ? *optimizer_ : LongRunningOptimizer::instance();
}

// Fills in every key with a number, because the counters are read with get<qint64>(), which throws
// on null. The order of the keys is the order in the health report.
void BoomManager::resetMetrics() {
    metrics_ = ordered_json::object();
    for (const char *key : {"frameDrops", "eventLoopBlocks", "memoryPeaks", "stateUpdateStorms", "totalTasks",
                            "totalTimers", "totalSubscriptions", "lastUpdateTime"})
        metrics_[key] = 0;
}

QString BoomManager::metricsText(const ordered_json &metrics) {
    QStringList parts;
    for (auto it = metrics.begin(); it != metrics.end(); ++it)
        parts << QString::fromStdString(it.key()) + QStringLiteral(": ") + valueText(it.value());
    return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
}

void BoomManager::initialize() {
    // Starting twice would repeat the banner and replace the running worker; only dispose() clears
    // the flag.
    if (initialized_)
        return;
    const qint64 now = clock().nowUs();
    startUs_ = lastActivityUs_ = now;
    print(narrowBanner({boxTop(kNarrow), QStringLiteral("║            BOOM管理器初始化                   ║"),
                        boxMiddle(kNarrow),
                        QStringLiteral("║ 启动时间: ") + localDateTimeText(now, QLatin1Char(' ')),
                        QStringLiteral("║ 防爆策略: 已启用"), QStringLiteral("║ 事件调度: 智能队列"),
                        QStringLiteral("║ 内存保护: 多级防护"), boxBottom(kNarrow)}));
    startQueueProcessor();
    updateProcessor_.startRepeating(kUpdateInterval, [this] { processUpdates(); });
    createTimer(
        QStringLiteral("health_check"), std::chrono::seconds(60), [this] { healthCheck(); }, true);
    if (wantWorker_)
        startWorker();
    initialized_ = true;
}

void BoomManager::startQueueProcessor() {
    queueProcessor_.startRepeating(kQueueInterval, [this] { processQueue(); });
}

void BoomManager::createTimer(const QString &name, Clock::Duration interval, Callback callback,
                              bool periodic) {
    // Stops an earlier timer of the same name, so a name stands for at most one running timer.
    cancelTimer(name);
    NamedTimer &entry = timers_[name];
    entry.timer = std::make_unique<ClockTimer>(clock_);
    // Timers made here are critical: they survive a throwing callback as well as
    // cancelNonCriticalTimers() and deepClean().
    entry.critical = true;
    auto tick = [this, name, callback = std::move(callback)] { runTimer(name, callback); };
    if (periodic)
        entry.timer->startRepeating(interval, std::move(tick));
    else
        entry.timer->startSingleShot(interval, std::move(tick));
    print(QStringLiteral("[BoomManager] 创建定时器: ") + name + QStringLiteral(" (关键: true)"));
}

// Wraps each timer callback. One that returns normally updates the activity time; an exception
// becomes a printed line and goes no further.
void BoomManager::runTimer(const QString &name, const Callback &callback) {
    try {
        callback();
        lastActivityUs_ = clock().nowUs();
    } catch (...) {
        print(QStringLiteral("[BoomManager] 定时器 ") + name + QStringLiteral(" 执行失败: ") +
              errorText(std::current_exception()));
        auto it = timers_.find(name);
        if (it != timers_.end() && !it->second.critical)
            cancelTimer(name);
    }
}

void BoomManager::cancelTimer(const QString &name) {
    auto it = timers_.find(name);
    if (it == timers_.end())
        return;
    it->second.timer->stop();
    timers_.erase(it);
}

void BoomManager::addTask(const QString &label, Callback callback, bool highPriority) {
    Q_UNUSED(label);
    // Makes room from the front, where the oldest normal tasks stand, and ends at the first
    // high-priority one, so those are not dropped here. The new task is added either way.
    if (int(queue_.size()) >= kQueueLimit) {
        print(QStringLiteral("[BoomManager] ⚠️ 任务队列已满，清理旧任务"));
        int dropped = 0;
        while (dropped < kDropLimit && !queue_.empty() && queue_.front().priority == 0) {
            queue_.pop_front();
            ++dropped;
        }
        print(QStringLiteral("[BoomManager] 丢弃了 %1 个旧任务").arg(dropped));
    }
    const qint64 now = clock().nowUs();
    Task task{std::move(callback), now, highPriority ? 1 : 0};
    // Urgent tasks go to the front, the latest first: A and B queued normally, then H1 and H2
    // urgently, run as H2, H1, A, B.
    if (highPriority)
        queue_.push_front(std::move(task));
    else
        queue_.push_back(std::move(task));
    // Counts tasks added, whether or not they are run later.
    metrics_["totalTasks"] = metrics_["totalTasks"].get<qint64>() + 1;
    metrics_["lastUpdateTime"] = localDateTimeText(now, QLatin1Char('T')).toStdString();
    lastActivityUs_ = now;
}

void BoomManager::processQueue() {
    // The flag turns away a nested call, which a task could cause by running an event loop of its
    // own.
    if (processing_ || queue_.empty())
        return;
    processing_ = true;
    const LifetimeToken alive = lifetime_.token();
    const qint64 now = clock().nowUs();
    for (int i = 0; i < kTasksPerTick && !queue_.empty(); ++i) {
        // Taken out of the queue before it runs, because the task may itself add tasks or clear
        // the queue.
        Task task = std::move(queue_.front());
        queue_.pop_front();
        // An expired task still uses up one of the tick's places. The age is measured at the start
        // of the tick, and a task exactly at the limit is run.
        if (now - task.createdUs > kTaskLimitUs)
            continue; // waited too long: dropped unrun
        try {
            task.callback();
        } catch (...) {
            print(QStringLiteral("[BoomManager] 任务执行失败: ") + errorText(std::current_exception()));
        }
        // The task may have destroyed the manager; not even processing_ may be written then.
        if (!alive)
            return;
    }
    processing_ = false;
    if (int(queue_.size()) > kLongQueue) {
        metrics_["eventLoopBlocks"] = metrics_["eventLoopBlocks"].get<qint64>() + 1;
        print(QStringLiteral("[BoomManager] ⚠️ 任务队列过长: %1").arg(queue_.size()));
        removeExpiredTasks();
    }
}

void BoomManager::removeExpiredTasks() {
    const qint64 now = clock().nowUs();
    // Applies the same age limit as processQueue(), to tasks of both priorities and anywhere in
    // the queue.
    std::erase_if(queue_, [now](const Task &task) { return now - task.createdUs > kTaskLimitUs; });
}

void BoomManager::scheduleUpdate(const QString &name, Callback callback) {
    // A pending update of the same name is replaced and takes a new place in the order, so only
    // the latest callback runs.
    updates_[name] = PendingUpdate{std::move(callback), clock().nowUs(), updateSequence_++};
}

void BoomManager::processUpdates() {
    if (updates_.empty())
        return;
    // Works on a copy, because a callback may call scheduleUpdate() and change the map during the
    // loop.
    std::vector<std::pair<QString, PendingUpdate>> due(updates_.begin(), updates_.end());
    // The sequence number settles equal times. Scheduling X, Y and X again within one microsecond
    // leaves Y with 1 and X with 2, so Y runs first.
    std::sort(due.begin(), due.end(), [](const auto &a, const auto &b) {
        return std::pair(a.second.timeUs, a.second.sequence) < std::pair(b.second.timeUs, b.second.sequence);
    });
    const LifetimeToken alive = lifetime_.token();
    for (const auto &[name, update] : due) {
        try {
            update.callback();
        } catch (...) {
            print(QStringLiteral("[BoomManager] 状态更新失败: ") + name + QStringLiteral(" - ") +
                  errorText(std::current_exception()));
        }
        if (!alive)
            return;
    }
    // Updates scheduled while these ran go with them.
    updates_.clear();
}

// Does not use the worker thread: the computation runs where the clock resumes the coroutine, and
// a long one holds up that thread. It is taken by value so that it outlives the wait.
QCoro::Task<ordered_json> BoomManager::runTask(std::function<ordered_json()> computation) {
    Clock &c = clock();
    co_await c.sleep(Clock::Duration(0));
    co_return computation();
}

void BoomManager::addSubscription(const QString &name, std::shared_ptr<PausableSubscription> subscription) {
    // A subscription already held under this name is released without being cancelled. The pointer
    // must not be null, as the loops call through it untested.
    subscriptions_[name] = std::move(subscription);
}

void BoomManager::pauseNonCriticalSubscriptions() {
    for (const auto &[name, subscription] : subscriptions_)
        if (!isCriticalName(name))
            subscription->pause();
}

void BoomManager::cancelNonCriticalTimers() {
    int removed = 0;
    for (auto it = timers_.begin(); it != timers_.end();) {
        if (it->second.critical) {
            ++it;
            continue;
        }
        it->second.timer->stop();
        // erase() returns the next entry, so the iterator is advanced by hand only in the branch
        // that keeps one.
        it = timers_.erase(it);
        ++removed;
    }
    if (removed > 0)
        print(QStringLiteral("[BoomManager] 清理了 %1 个非关键定时器").arg(removed));
}

void BoomManager::deepClean() {
    for (auto it = timers_.begin(); it != timers_.end();) {
        if (it->second.critical) {
            ++it;
            continue;
        }
        it->second.timer->stop();
        it = timers_.erase(it);
    }
    for (auto it = subscriptions_.begin(); it != subscriptions_.end();) {
        if (isCriticalName(it->first)) {
            ++it;
            continue;
        }
        // Cancelled and forgotten, in contrast to pauseNonCriticalSubscriptions(), so
        // enterForeground() cannot bring these back.
        it->second->cancel();
        it = subscriptions_.erase(it);
    }
}

void BoomManager::healthCheck() {
    const qint64 now = clock().nowUs();
    // Both spans are 0 while no start or activity time is set. The report rounds down: 90 minutes
    // of running show as 1 hour.
    const qint64 running = now - startUs_.value_or(now);
    const qint64 idle = now - lastActivityUs_.value_or(now);
    print(QStringLiteral("[BoomManager] 健康检查\n") +
          QStringLiteral("├─ 运行时间: %1小时\n").arg(running / (60 * kMinuteUs)) +
          QStringLiteral("├─ 无活动时间: %1分钟\n").arg(idle / kMinuteUs) +
          QStringLiteral("├─ 任务队列: %1\n").arg(queue_.size()) +
          QStringLiteral("├─ 活动定时器: %1\n").arg(timers_.size()) +
          QStringLiteral("├─ 活动订阅: %1\n").arg(subscriptions_.size()) +
          QStringLiteral("├─ 待处理更新: %1\n").arg(updates_.size()) + QStringLiteral("└─ 性能指标: ") +
          metricsText(metrics_) + QLatin1Char('\n'));
    if (idle > 10 * kMinuteUs) {
        print(QStringLiteral("[BoomManager] 检测到长时间无活动，执行优化"));
        pauseNonCriticalSubscriptions();
        cancelNonCriticalTimers();
        removeExpiredTasks();
        memory().routineCleanup();
    }
    // 360 minutes are six hours. The metrics are reset only after the report above has printed
    // them.
    if (running > 360 * kMinuteUs) {
        print(QStringLiteral("[BoomManager] 应用长时间运行，执行深度优化"));
        deepClean();
        resetMetrics();
    }
}

void BoomManager::enterBackground() {
    backgroundEntryUs_ = clock().nowUs();
    print(QStringLiteral("[BoomManager] 进入后台，启动防爆保护"));
    pauseNonCriticalSubscriptions();
    cancelNonCriticalTimers();
    // Waiting tasks keep ageing, so those past the limit are dropped unrun once the queue starts
    // again.
    queueProcessor_.stop(); // queued tasks wait
    // createTimer() replaces a timer of the same name, so entering the background twice still
    // leaves one monitor.
    createTimer(
        QStringLiteral("background_monitor"), std::chrono::seconds(300), [this] { backgroundMonitor(); },
        true);
}

void BoomManager::backgroundMonitor() {
    const qint64 now = clock().nowUs();
    backgroundMinutes_ = int((now - backgroundEntryUs_.value_or(now)) / kMinuteUs);
    // The monitor runs every 5 minutes and counts whole minutes: at 30 the test is still false, at
    // 35 it holds, and the clean-up is repeated on each later run.
    if (backgroundMinutes_ > 30)
        emergencyCleanup();
}

void BoomManager::emergencyCleanup() {
    print(narrowBanner({boxTop(kNarrow), QStringLiteral("║            紧急清理启动                       ║"),
                        boxMiddle(kNarrow), QStringLiteral("║ 原因: 后台运行超过30分钟"),
                        QStringLiteral("║ 措施: 释放所有非关键资源"), boxBottom(kNarrow)}));
    // This manager's own work goes first, then the three other managers release theirs. Queued
    // tasks and pending updates are lost, not postponed.
    queue_.clear();
    deepClean();
    pauseNonCriticalSubscriptions();
    updates_.clear();
    memory().emergencyCleanup(); // not waited for
    resources().deepCleanup();
    optimizer().deepCleanup();
}

void BoomManager::enterForeground() {
    lastActivityUs_ = clock().nowUs();
    print(QStringLiteral("[BoomManager] 进入前台，恢复正常运行"));
    cancelTimer(QStringLiteral("background_monitor"));
    startQueueProcessor();
    // Resuming is itself a queued task, so it happens on a later tick of the queue started above,
    // not within this call.
    addTask(QStringLiteral("resume_subscriptions"), [this] {
        for (const auto &[name, subscription] : subscriptions_)
            if (subscription->isPaused())
                subscription->resume();
    });
    backgroundMinutes_ = 0;
}

void BoomManager::startWorker() {
    inbox_ = std::make_shared<Inbox>();
    // The worker side holds the inbox only weakly. Once stopWorker() resets it, late replies find
    // nothing to lock and the captured manager is not called.
    inbox_->listener = [this](const QVariant &message) { handleInboxMessage(message); };
    auto thread = std::make_unique<QThread>();
    thread->setObjectName(QStringLiteral("BoomWorker"));
    // Has no parent, since moveToThread() refuses objects with one. Calls posted to it run on the
    // worker thread.
    auto *context = new QObject;
    context->moveToThread(thread.get());
    thread->start();
    if (!thread->isRunning()) {
        print(QStringLiteral("[BoomManager] Isolate初始化失败: the worker thread did not start"));
        // workerContext_ has not been set at this point, so submit() finds no worker and returns
        // 0.
        delete context;
        inbox_.reset();
        return;
    }
    thread_ = std::move(thread);
    workerContext_ = context;
    // The worker's first message names its own end; the main side keeps nothing of it.
    std::weak_ptr<Inbox> inbox = inbox_;
    QMetaObject::invokeMethod(workerContext_, [inbox] {
        QMetaObject::invokeMethod(qApp, [inbox] {
            if (auto in = inbox.lock())
                in->listener(QStringLiteral("worker-port"));
        });
    });
}

int BoomManager::submit(std::function<QVariant()> task, Completion done, Clock::Duration timeout) {
    // 0 means the request was not accepted; its completion is then never called.
    if (!workerContext_ || !inbox_)
        return 0;
    const int id = nextRequestId_++;
    requests_[id] = std::move(done);
    auto timer = std::make_unique<ClockTimer>(clock_);
    // The reply and the timeout compete for the entry in requests_: whichever comes first removes
    // it, and the other finds nothing, so a completion runs at most once. A timeout does not
    // interrupt the task, which goes on occupying the worker.
    timer->startSingleShot(timeout, [this, id] {
        auto it = requests_.find(id);
        if (it == requests_.end())
            return;
        // Moved out and erased before the call, so the completion may submit another request.
        Completion completion = std::move(it->second);
        requests_.erase(it);
        completion(std::nullopt, QStringLiteral("BoomManager request timed out"));
    });
    requestTimeouts_[id] = std::move(timer);
    std::weak_ptr<Inbox> inbox = inbox_;
    QMetaObject::invokeMethod(workerContext_, [inbox, id, task = std::move(task)] {
        QVariantMap reply{{QStringLiteral("id"), id}};
        try {
            // A null "error" marks success for handleInboxMessage(). If the task throws, there is
            // no "result" and the exception's text takes its place.
            reply.insert(QStringLiteral("result"), task());
            reply.insert(QStringLiteral("error"), QVariant());
        } catch (...) {
            reply.insert(QStringLiteral("error"), errorText(std::current_exception()));
        }
        QMetaObject::invokeMethod(qApp, [inbox, reply] {
            if (auto in = inbox.lock())
                in->listener(reply);
        });
    });
    return id;
}

void BoomManager::handleInboxMessage(const QVariant &message) {
    if (message.typeId() != QMetaType::QVariantMap)
        return; // the worker's port address is not kept
    const QVariantMap reply = message.toMap();
    const int id = reply.value(QStringLiteral("id")).toInt();
    auto it = requests_.find(id);
    if (it == requests_.end())
        return;
    // A missing entry means the timeout was faster. Otherwise a success passes the result with an
    // empty text, and a failure passes no result with the error text.
    Completion completion = std::move(it->second);
    requests_.erase(it);
    const QVariant error = reply.value(QStringLiteral("error"));
    if (error.isNull())
        completion(reply.value(QStringLiteral("result")), QString());
    else
        completion(std::nullopt, error.toString());
}

void BoomManager::stopWorker() {
    // Goes first, so replies already on their way are ignored. The function may also be called
    // when no worker was started.
    inbox_.reset();
    if (!thread_)
        return;
    thread_->quit();
    // Blocks until the running task has returned. Only then may this thread delete the context
    // object, which belongs to the worker thread.
    thread_->wait();
    delete workerContext_;
    workerContext_ = nullptr;
    thread_.reset();
}

void BoomManager::dispose() {
    print(QStringLiteral("[BoomManager] 销毁管理器"));
    queueProcessor_.stop();
    updateProcessor_.stop();
    for (auto &[name, entry] : timers_)
        entry.timer->stop();
    timers_.clear();
    // Removed before the completions are called, so no timeout can answer a request a second time.
    requestTimeouts_.clear();
    // The map is emptied before the calls, so a completion that looks at or changes requests_ does
    // not disturb this loop.
    const auto requests = std::exchange(requests_, {});
    for (const auto &[id, completion] : requests)
        completion(std::nullopt, QStringLiteral("BoomManager disposed"));
    // Ends the critical subscriptions too, which deepClean() spares.
    for (const auto &[name, subscription] : subscriptions_)
        subscription->cancel();
    subscriptions_.clear();
    queue_.clear();
    updates_.clear();
    stopWorker();
    initialized_ = false;
}

} // namespace kerravo
