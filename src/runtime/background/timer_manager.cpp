/*
 * Keeps named timers in one map and stops or restarts them as the application leaves and returns
 * to the foreground. Registering stores an entry with its callback and either starts it or, for a
 * non-critical one while away, leaves it paused. Each run looks its entry up again by name, counts
 * itself and calls the callback. A single-shot that has run is only marked finished and stays in
 * the map until cleanup erases it; initialize hands that cleanup to the coordinator.
 */
#include "runtime/background/timer_manager.h"

#include "runtime/local_time_text.h"
#include "runtime/timer_coordinator.h"

namespace kerravo {

TimerManager::TimerManager() : TimerManager(Options{}) {}

TimerManager::TimerManager(Options options)
    : clock_(options.clock), coordinator_(options.coordinator), out_(std::move(options.out)) {}

TimerManager &TimerManager::instance() {
    // Allocated once and never deleted, so the callbacks that capture this stay valid through
    // process shutdown.
    static TimerManager *manager = new TimerManager;
    return *manager;
}

TimerCoordinator &TimerManager::coordinator() const {
    return coordinator_ ? *coordinator_ : TimerCoordinator::instance();
}

void TimerManager::initialize() {
    log(QStringLiteral("初始化统一定时器管理器"));
    registerCleanup();
}

void TimerManager::registerCleanup() {
    coordinator().registerTimer(
        kOwner, QStringLiteral("cleanup"), std::chrono::seconds(300), [this] { cleanup(); }, false, 12);
}

void TimerManager::registerTimer(const QString &name, Clock::Duration interval,
                                 std::function<void()> callback, bool periodic, bool critical) {
    // Erasing the old entry destroys its ClockTimer, which cancels the pending run, and drops its
    // paused and finished flags. The execution count is kept by name and carries on across
    // replacements.
    cancelTimer(name);
    Entry &entry = timers_[name];
    entry.interval = interval;
    entry.callback = std::move(callback);
    entry.periodic = periodic;
    entry.critical = critical;
    entry.createdUs = clock().nowUs();
    entry.timer = std::make_unique<ClockTimer>(clock_);
    ++created_;
    // A timer made while away from the foreground waits like the others.
    if ((inBackground_ || inDeepBackground_) && !critical)
        entry.paused = true;
    else
        start(name, entry);
}

void TimerManager::start(const QString &name, Entry &entry) {
    // Captures the name rather than the entry, because the entry can be erased from the map; the
    // lookup then ends the run.
    auto run = [this, name] {
        auto it = timers_.find(name);
        if (it == timers_.end())
            return;
        ++executionCounts_[name];
        // Set before the callback runs: a callback that registers the same name again gets a fresh
        // entry, whose own flag must stay false.
        if (!it->second.periodic)
            it->second.finished = true;
        // The callback may replace or cancel this very entry.
        std::function<void()> callback = it->second.callback;
        callback();
    };
    if (entry.periodic)
        entry.timer->startRepeating(entry.interval, std::move(run));
    else
        entry.timer->startSingleShot(entry.interval, std::move(run));
}

void TimerManager::cancelTimer(const QString &name) {
    timers_.erase(name);
}

bool TimerManager::isActive(const QString &name) const {
    auto it = timers_.find(name);
    return it != timers_.end() && it->second.timer->isActive();
}

bool TimerManager::isPaused(const QString &name) const {
    auto it = timers_.find(name);
    return it != timers_.end() && it->second.paused;
}

void TimerManager::cleanup() {
    lastCleanupUs_ = clock().nowUs();
    int removed = 0;
    for (auto it = timers_.begin(); it != timers_.end();) {
        if (it->second.finished) {
            it = timers_.erase(it);
            ++removed;
        } else {
            ++it;
        }
    }
    cleaned_ += removed;
    if (removed > 0)
        log(QStringLiteral("清理了 %1 个定时器").arg(removed));
}

int TimerManager::pauseNonCritical() {
    int paused = 0;
    for (auto &[name, entry] : timers_) {
        // Entries already paused are skipped, so the count covers only timers stopped by this
        // call. Finished single-shots are skipped because resumePaused would otherwise run them a
        // second time.
        if (entry.critical || entry.paused || entry.finished)
            continue;
        entry.timer->stop();
        entry.paused = true;
        ++paused;
    }
    log(QStringLiteral("暂停了 %1 个非关键定时器").arg(paused));
    return paused;
}

int TimerManager::resumePaused() {
    int resumed = 0;
    for (auto &[name, entry] : timers_) {
        if (!entry.paused)
            continue;
        entry.paused = false;
        // The full interval starts over, as the time spent before the pause is not kept: a 60 s
        // single-shot paused after 50 s runs 60 s after the resume.
        start(name, entry);
        ++resumed;
    }
    log(QStringLiteral("恢复了 %1 个定时器").arg(resumed));
    return resumed;
}

void TimerManager::enterBackground() {
    inBackground_ = true;
    log(QStringLiteral("进入后台模式"));
    pauseNonCritical();
    cleanup();
}

void TimerManager::exitBackground() {
    inBackground_ = false;
    // Returning to the foreground ends deep background too, so a later exitDeepBackground returns
    // without doing anything.
    inDeepBackground_ = false;
    log(QStringLiteral("进入前台模式"));
    resumePaused();
}

void TimerManager::enterDeepBackground() {
    if (inDeepBackground_)
        return;
    inDeepBackground_ = true;
    log(QStringLiteral("🌙 进入深度后台模式 - 暂停所有非关键定时器"));
    pauseNonCritical();
}

void TimerManager::exitDeepBackground() {
    if (!inDeepBackground_)
        return;
    inDeepBackground_ = false;
    log(QStringLiteral("☀️ 退出深度后台模式 - 恢复定时器"));
    resumePaused();
    registerCleanup();
}

QStringList TimerManager::findLeaks() const {
    const qint64 now = clock().nowUs();
    QStringList names;
    for (const auto &[name, entry] : timers_) {
        auto count = executionCounts_.find(name);
        const int runs = count == executionCounts_.end() ? 0 : count->second;
        // Both limits are strict and both must be passed. A 1 s timer has its 1001 runs after
        // about 17 minutes, so its age decides; a 5 s timer has only 360 runs at 30 minutes and is
        // listed after about 83. The count belongs to the name but the age to the current entry,
        // so a timer registered again keeps its runs and begins a new age.
        if (entry.periodic && !entry.critical && entry.timer->isActive() &&
            now - entry.createdUs > kLeakAgeUs && runs > kLeakExecutions)
            names << name;
    }
    if (!names.isEmpty())
        log(QStringLiteral("⚠️ 检测到 %1 个可能的定时器泄漏: [%2]")
                .arg(names.size())
                .arg(names.join(QStringLiteral(", "))));
    return names;
}

ordered_json TimerManager::status() const {
    int active = 0, paused = 0, critical = 0;
    for (const auto &[name, entry] : timers_) {
        active += entry.timer->isActive() ? 1 : 0;
        paused += entry.paused ? 1 : 0;
        critical += entry.critical ? 1 : 0;
    }
    ordered_json counts = ordered_json::object();
    for (const auto &[name, runs] : executionCounts_)
        counts[name.toStdString()] = runs;
    ordered_json report = ordered_json::object();
    report["totalTimers"] = timers_.size();
    report["activeTimers"] = active;
    report["pausedTimers"] = paused;
    report["criticalTimers"] = critical;
    report["totalCreated"] = created_;
    report["totalCleaned"] = cleaned_;
    report["isInBackground"] = inBackground_;
    report["isInDeepBackground"] = inDeepBackground_;
    // Null until the first cleanup has run.
    report["lastCleanup"] =
        lastCleanupUs_ ? ordered_json(localDateTimeText(*lastCleanupUs_, QLatin1Char('T')).toStdString())
                       : ordered_json(nullptr);
    report["executionCounts"] = std::move(counts);
    return report;
}

} // namespace kerravo
