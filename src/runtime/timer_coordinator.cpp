/*
 * Runs periodic jobs from one repeating one-second tick instead of a timer for each. Registered
 * jobs sit in a vector in registration order; a tick collects those whose interval has elapsed and
 * runs them synchronously, the first three directly and the rest through a queue of keys. In deep
 * background, only critical jobs run, on every 300th tick. A job may register or unregister jobs
 * while it runs, so the loops walk copies that share ownership of the job records. Jobs can be
 * registered before initialize(), but none runs until it has started the tick.
 */
#include "runtime/timer_coordinator.h"
#include "runtime/log.h"
// not catalogue texts: its banner is a log line

#include "runtime/simple_logger.h"

#include <exception>

namespace kerravo {

namespace {
const QString kTag = QStringLiteral("TimerCoordinator");

QString banner() {
    const QString rule = QString(62, QChar(0x2550)); // ═
    QStringList lines;
    lines << QStringLiteral("╔") + rule + QStringLiteral("╗");
    lines << QStringLiteral("║  全局定时器协调中心已启动");
    lines << QStringLiteral("╠") + rule + QStringLiteral("╣");
    lines << QStringLiteral("║  功能：");
    lines << QStringLiteral("║  • 统一管理所有后台定时器");
    lines << QStringLiteral("║  • 智能调度，避免同时执行");
    lines << QStringLiteral("║  • 后台自动降频，深度后台只保留心跳");
    lines << QStringLiteral("║  • 资源监控，防止累积");
    lines << QStringLiteral("╚") + rule + QStringLiteral("╝");
    return lines.join(QLatin1Char('\n'));
}
} // namespace

TimerCoordinator::TimerCoordinator() : TimerCoordinator(Options{}) {}

TimerCoordinator::TimerCoordinator(Options options)
    : clock_(options.clock), log_(std::move(options.log)), tickTimer_(options.clock) {}

TimerCoordinator::~TimerCoordinator() = default;

TimerCoordinator &TimerCoordinator::instance() {
    // Never destroyed: jobs may still be registered from other singletons' destructors.
    static TimerCoordinator *coordinator = new TimerCoordinator;
    return *coordinator;
}

void TimerCoordinator::log(const QString &message) const {
    if (log_)
        log_(message);
    else
        SimpleLogger::instance().info(kTag, message);
}

TimerCoordinator::TimerPtr TimerCoordinator::find(const QString &key) const {
    for (const TimerPtr &timer : timers_)
        if (timer->key == key)
            return timer;
    return nullptr;
}

bool TimerCoordinator::isRegistered(const QString &key) const {
    return find(key) != nullptr;
}

QStringList TimerCoordinator::keys() const {
    QStringList out;
    for (const TimerPtr &timer : timers_)
        out << timer->key;
    return out;
}

QString TimerCoordinator::registerTimer(const QString &owner, const QString &name,
                                        std::chrono::microseconds interval, std::function<void()> callback,
                                        bool isCritical, int maxExecutions) {
    const QString key = owner + QLatin1Char('.') + name;
    // Replacing a job drops its run count and last run time and moves its key to the end of the
    // run order.
    if (isRegistered(key)) {
        log(QStringLiteral("⚠️ 定时器已存在，将替换: ") + key);
        unregister(key);
    }
    auto timer = std::make_shared<CoordinatedTimer>();
    timer->key = key;
    timer->interval = interval;
    timer->callback = std::move(callback);
    timer->isCritical = isCritical;
    timer->maxExecutions = maxExecutions;
    timers_.push_back(std::move(timer));
    executionCounts_.insert(key, 0);
    log(QStringLiteral("✅ 注册定时器: %1 (间隔: %2s, 关键: %3)")
            .arg(key)
            .arg(interval.count() / 1'000'000)
            .arg(isCritical ? QStringLiteral("true") : QStringLiteral("false")));
    return key;
}

void TimerCoordinator::unregister(const QString &key) {
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if ((*it)->key != key)
            continue;
        timers_.erase(it);
        executionCounts_.remove(key);
        pendingQueue_.removeOne(key);
        log(QStringLiteral("❌ 注销定时器: ") + key);
        return;
    }
}

void TimerCoordinator::initialize() {
    if (initialized_)
        return;
    log(QStringLiteral("🎯 初始化全局定时器协调中心"));
    initialized_ = true;
    startTick();
    debugLine(banner());
}

void TimerCoordinator::startTick() {
    // With no previous tick to compare with, the first tick after a start records no lateness.
    lastTickUs_.reset();
    tickTimer_.startRepeating(kTickInterval, [this] {
        // How late this tick is tells how long the UI thread could not run.
        const qint64 now = clock().monotonicUs();
        if (lastTickUs_) {
            // With ticks at 5,000,000 and 6,200,000 µs, late is 6,200,000 - 5,000,000 - 1,000,000
            // = 200,000 µs. An early tick gives a negative value, which the max below discards.
            const qint64 late = now - *lastTickUs_ - qint64(kTickInterval.count()) * 1000;
            maxTickLatenessUs_ = std::max(maxTickLatenessUs_, late);
        }
        lastTickUs_ = now;
        ++tickCount_;
        onTick();
    });
}

qint64 TimerCoordinator::takeMaxTickLatenessUs() {
    return std::exchange(maxTickLatenessUs_, 0);
}

void TimerCoordinator::onTick() {
    if (deepBackground_) {
        // tickCount_ is not reset on entering this mode, so the first heartbeat comes after 1 to
        // 300 ticks: entering at tick 299 waits for one tick, entering at tick 300 waits until
        // 600.
        if (tickCount_ % kDeepHeartbeatTicks == 0)
            deepHeartbeat();
        return;
    }
    runDueTimers();
}

void TimerCoordinator::runDueTimers() {
    const qint64 now = clock().monotonicUs();
    const std::vector<TimerPtr> snapshot = timers_;
    std::vector<TimerPtr> due;
    // A job that has not run yet is due at once. A 1 s job last run at 10.00 s is due at 10.96 s,
    // since 0.96 + 0.05 reaches 1, but not at 10.90 s.
    for (const TimerPtr &timer : snapshot)
        if (!timer->lastRunUs || now - *timer->lastRunUs + kTickSlackUs >= timer->interval.count())
            due.push_back(timer);

    // With five jobs due, three run here and two are queued by key.
    for (std::size_t i = 0; i < due.size(); ++i) {
        if (i < std::size_t(kDirectRunLimit))
            execute(due[i], now);
        else if (!pendingQueue_.contains(due[i]->key))
            pendingQueue_.append(due[i]->key);
    }
    // Jobs run synchronously, so the running count is back at 0 here and the
    // queue drains within this tick.
    while (!pendingQueue_.isEmpty() && running_ < kDirectRunLimit) {
        const QString key = pendingQueue_.takeFirst();
        // Looked up again by key, because a job that ran earlier in this tick may have
        // unregistered or replaced it; a key without a job is dropped.
        if (TimerPtr job = find(key))
            execute(job, now);
    }
}

void TimerCoordinator::deepHeartbeat() {
    const qint64 now = clock().monotonicUs();
    const std::vector<TimerPtr> snapshot = timers_;
    for (const TimerPtr &timer : snapshot) {
        if (!timer->isCritical)
            continue;
        execute(timer, now);
        // Set here as well, so the heartbeat counts as a run even when the job threw or its budget
        // was spent.
        timer->lastRunUs = now;
    }
    log(QStringLiteral("💚 深度后台心跳执行完成"));
}

void TimerCoordinator::execute(const TimerPtr &job, qint64 tickUs) {
    // A job with a spent budget is skipped but stays registered until exitDeepBackground() resets
    // the counts. A budget of 0 never runs.
    if (executionCounts_.value(job->key, 0) >= job->maxExecutions)
        return;
    const qint64 start = clock().monotonicUs();
    ++running_;
    try {
        // Only a normal return sets lastRunUs and raises the count. Outside deep background, a
        // critical job that throws therefore stays due on the next tick and uses up no budget.
        job->callback();
        const qint64 end = clock().monotonicUs();
        // The run counts from its tick, so that the time the job itself took
        // does not push a 1 s job to every other tick.
        job->lastRunUs = tickUs;
        executionCounts_.insert(job->key, executionCounts_.value(job->key, 0) + 1);
        const qint64 elapsed = end - start;
        if (elapsed > kSlowJobUs)
            log(QStringLiteral("⚠️ 定时器执行时间过长: %1 (%2ms)")
                    .arg(job->key)
                    .arg(elapsed / 1000));
    } catch (...) {
        QString text = QStringLiteral("unknown error");
        try {
            // Rethrown to get at the message of a std::exception; anything else keeps the default
            // text.
            throw;
        } catch (const std::exception &e) {
            text = QString::fromUtf8(e.what());
        } catch (...) {
        }
        log(QStringLiteral("❌ 定时器执行出错: %1 - %2").arg(job->key, text));
        if (!job->isCritical) {
            log(QStringLiteral("⚠️ 非关键定时器出错，自动注销: ") + job->key);
            // The caller's shared pointer keeps the job alive, so the key passed by reference
            // survives the erase inside unregister().
            unregister(job->key);
        }
    }
    --running_;
}

void TimerCoordinator::enterDeepBackground() {
    if (deepBackground_)
        return;
    deepBackground_ = true;
    log(QStringLiteral("🌙 进入深度后台模式 - 只保留关键心跳"));
    // When a queued job makes this call, the jobs still waiting behind it in the same tick do not
    // run.
    pendingQueue_.clear();
}

void TimerCoordinator::exitDeepBackground() {
    const bool was = deepBackground_;
    deepBackground_ = false;
    if (was)
        log(QStringLiteral("☀️ 从深度后台恢复到前台"));
    // Resets the counts on every call, even when the mode was not on, so each job gets its full
    // budget back.
    for (auto it = executionCounts_.begin(); it != executionCounts_.end(); ++it)
        it.value() = 0;
}

} // namespace kerravo
