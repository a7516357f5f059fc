/*
 * Keeps lists of named timers, named subscriptions and weak object references, and shrinks them in
 * passes run by jobs on the timer coordinator. Initialization stamps the start times and registers
 * the memory check, the heartbeat and the routine cleanup. The routine and deep passes share one
 * last-cleanup stamp, which decides whether a deep pass may run. Entering the background swaps the
 * routine job for a background check, and leaving it swaps them back. The jobs capture this
 * object, so it must outlive their registrations.
 */
#include "runtime/background/long_running_optimizer.h"

#include "runtime/background/image_cache.h"
#include "runtime/background/memory_manager.h"
#include "runtime/background/pausable_subscription.h"
#include "runtime/timer_coordinator.h"

#include <algorithm>

namespace kerravo {

namespace {
constexpr qint64 kSecondUs = 1'000'000;

// True if the name holds one of the words anywhere, ignoring case: "MyVpnStatus" matches "vpn".
bool contains(const QString &name, std::initializer_list<const char *> words) {
    return std::any_of(words.begin(), words.end(), [&](const char *word) {
        return name.contains(QLatin1String(word), Qt::CaseInsensitive);
    });
}

} // namespace

LongRunningOptimizer::LongRunningOptimizer() : LongRunningOptimizer(Options{}) {}

LongRunningOptimizer::LongRunningOptimizer(Options options)
    : clock_(options.clock), coordinator_(options.coordinator), images_(options.images),
      memory_(options.memory), out_(std::move(options.out)) {}

LongRunningOptimizer &LongRunningOptimizer::instance() {
    // Allocated once and never deleted, so no destructor runs at exit while other static objects
    // are going away.
    static LongRunningOptimizer *optimizer = new LongRunningOptimizer;
    return *optimizer;
}

TimerCoordinator &LongRunningOptimizer::coordinator() const {
    return coordinator_ ? *coordinator_ : TimerCoordinator::instance();
}
ImageCache &LongRunningOptimizer::images() const {
    return images_ ? *images_ : ImageCache::instance();
}
MemoryManager &LongRunningOptimizer::memory() const {
    return memory_ ? *memory_ : MemoryManager::instance();
}

void LongRunningOptimizer::initialize() {
    const qint64 now = clock().nowUs();
    // Stamped before the jobs are registered, so that each callback has a baseline to measure
    // from.
    startUs_ = lastActivityUs_ = lastCleanupUs_ = now;
    print(QStringLiteral("[LongRunningOptimizer] 初始化长时间运行优化器"));
    registerRoutineCleanup();
    coordinator().registerTimer(
        kOwner, QStringLiteral("memoryCheck"), std::chrono::seconds(60), [this] { memoryCheck(); }, false,
        60);
    coordinator().registerTimer(
        kOwner, QStringLiteral("heartbeat"), std::chrono::seconds(30), [this] { heartbeat(); }, true, 120);
}

void LongRunningOptimizer::registerRoutineCleanup() {
    coordinator().registerTimer(
        kOwner, QStringLiteral("routineCleanup"), std::chrono::seconds(300), [this] { routineCleanup(); },
        false, 12);
}

// The name is fixed, so a second call replaces the first subscription instead of adding one.
// Unlike trackSubscription alone, this also counts as activity and restarts the idle period.
void LongRunningOptimizer::registerSubscription(std::shared_ptr<PausableSubscription> subscription) {
    trackSubscription(QStringLiteral("module_config"), std::move(subscription));
    recordActivity();
}

// The pointer must not be null, because the cleanup passes call the subscription without checking.
// Replacing an entry neither cancels the old subscription nor moves the entry.
void LongRunningOptimizer::trackSubscription(const QString &name,
                                             std::shared_ptr<PausableSubscription> subscription) {
    for (auto &entry : subscriptions_) {
        if (entry.first == name) {
            entry.second = std::move(subscription);
            return;
        }
    }
    subscriptions_.emplace_back(name, std::move(subscription));
}

// A name occurs at most once. A replacement keeps the old entry's place in the list, and
// routineCleanup treats the front of the list as the oldest. The replaced timer is not stopped
// here.
void LongRunningOptimizer::trackTimer(const QString &name, std::shared_ptr<ClockTimer> timer) {
    for (auto &entry : timers_) {
        if (entry.first == name) {
            entry.second = std::move(timer);
            return;
        }
    }
    timers_.emplace_back(name, std::move(timer));
}

QStringList LongRunningOptimizer::trackedTimerNames() const {
    QStringList names;
    for (const auto &entry : timers_)
        names << entry.first;
    return names;
}

QStringList LongRunningOptimizer::trackedSubscriptionNames() const {
    QStringList names;
    for (const auto &entry : subscriptions_)
        names << entry.first;
    return names;
}

void LongRunningOptimizer::heartbeat() {
    const qint64 now = clock().nowUs();
    // A missing stamp falls back to now, which gives zero and keeps both branches below from
    // firing before initialize.
    const qint64 idle = now - lastActivityUs_.value_or(now);
    const qint64 running = now - startUs_.value_or(now);
    if (idle > 600 * kSecondUs) {
        print(
            QStringLiteral("[LongRunningOptimizer] 检测到长时间无活动: %1分钟").arg(idle / (60 * kSecondUs)));
        print(QStringLiteral("[LongRunningOptimizer] 检测到长时间无活动"));
        checkLeakedTimers();
    }
    // Past two hours each heartbeat logs the whole hours, and past six it also asks for a deep
    // pass. After 6.5 hours it prints 6 and calls deepCleanup, which may still decline because of
    // its own interval.
    if (running > 7200 * kSecondUs) {
        print(QStringLiteral("[LongRunningOptimizer] 应用已运行: %1小时").arg(running / (3600 * kSecondUs)));
        if (running > 21600 * kSecondUs)
            deepCleanup();
    }
}

void LongRunningOptimizer::memoryCheck() {
    if (timers_.size() > 20) {
        print(QStringLiteral("[LongRunningOptimizer] ⚠️ 定时器过多: %1").arg(timers_.size()));
        routineCleanup();
    }
    if (subscriptions_.size() > 40) {
        print(QStringLiteral("[LongRunningOptimizer] ⚠️ 订阅过多: %1").arg(subscriptions_.size()));
        routineCleanup();
    }
    ImageCache &cache = images();
    const int count = cache.currentSize();
    const int limit = cache.maximumSize();
    // The comparison is strict: with a limit of 100, a count of 90 passes and 91 counts as
    // pressure.
    if (double(count) > 0.9 * double(limit)) {
        ++pressureCount_;
        print(QStringLiteral("[LongRunningOptimizer] ⚠️ 内存压力: %1/%2").arg(count).arg(limit));
        if (double(count) > 0.8 * double(limit)) {
            print(QStringLiteral("[LongRunningOptimizer] 图片缓存接近上限，触发清理"));
            cache.clear();
        }
    }
}

void LongRunningOptimizer::routineCleanup() {
    const qint64 t = clock().nowUs();
    print(QStringLiteral("[LongRunningOptimizer] 执行例行清理 - 泄漏检测"));

    // Null and stopped timers go first, so the surplus is counted over running timers only and the
    // loop below can call stop without a null check.
    std::erase_if(timers_, [](const auto &entry) { return !entry.second || !entry.second->isActive(); });
    if (timers_.size() > 10) {
        print(QStringLiteral("[LongRunningOptimizer] 定时器过多(%1), 清理旧定时器").arg(timers_.size()));
        // With 14 running timers the surplus is 4, so the four at the front are stopped and erased
        // and ten remain.
        const std::size_t surplus = timers_.size() - 10;
        for (std::size_t i = 0; i < surplus; ++i)
            timers_[i].second->stop();
        timers_.erase(timers_.begin(), timers_.begin() + std::ptrdiff_t(surplus));
    }

    // This runs before the pausing step below, so a subscription paused in this pass stays in the
    // list. The next pass cancels and drops it unless it has been resumed by then.
    std::erase_if(subscriptions_, [](const auto &entry) {
        if (!entry.second->isPaused())
            return false;
        entry.second->cancel();
        return true;
    });
    if (subscriptions_.size() > 20) {
        print(
            QStringLiteral("[LongRunningOptimizer] 订阅过多(%1), 暂停非关键订阅").arg(subscriptions_.size()));
        for (const auto &[name, subscription] : subscriptions_) {
            // Names with these words keep running however long the list is.
            if (contains(name, {"proxy", "core", "vpn"}))
                continue;
            subscription->pause();
            print(QStringLiteral("[LongRunningOptimizer] 暂停订阅: ") + name);
        }
    }

    std::erase_if(objects_, [](const std::weak_ptr<void> &object) { return object.expired(); });
    // Pausing does not shorten the list, so more than 40 remaining subscriptions still lead to a
    // request here.
    if (timers_.size() > 20 || subscriptions_.size() > 40)
        requestCollection();
    lastCleanupUs_ = t;
}

// Only counts and logs the request; no memory is released here.
void LongRunningOptimizer::requestCollection() {
    ++gcCount_;
    print(QStringLiteral("[LongRunningOptimizer] 触发垃圾回收 #%1").arg(gcCount_));
}

// Does nothing until more than 30 minutes have passed since the last routine or deep pass, or if
// initialize has not run. Otherwise it drops all timers and subscriptions not named as proxy or
// core, and empties the caches.
void LongRunningOptimizer::deepCleanup() {
    const qint64 now = clock().nowUs();
    if (!lastCleanupUs_ || now - *lastCleanupUs_ <= 1800 * kSecondUs)
        return;
    const QString nl = QStringLiteral("\n");
    // The figures are printed before anything is removed, so they show the state this pass started
    // from.
    print(QStringLiteral("╔══════════════════════════════════════════════╗\n"
                         "║           执行深度清理                        ║\n"
                         "╠══════════════════════════════════════════════╣\n") +
          QStringLiteral("║ 运行时间: %1小时").arg((now - startUs_.value_or(now)) / (3600 * kSecondUs)) + nl +
          QStringLiteral("║ 活动定时器: %1").arg(timers_.size()) + nl +
          QStringLiteral("║ 活动订阅: %1").arg(subscriptions_.size()) + nl +
          QStringLiteral("║ GC次数: %1").arg(gcCount_) + nl +
          QStringLiteral("║ 内存压力次数: %1").arg(pressureCount_) + nl +
          QStringLiteral("╚══════════════════════════════════════════════╝\n"));

    // The filter is narrower than in routineCleanup: a name that has only "vpn" in it is not
    // spared here. Erasing alone would not stop a timer that another owner still holds, hence the
    // explicit stop.
    std::erase_if(timers_, [this](const auto &entry) {
        if (contains(entry.first, {"proxy", "core"}))
            return false;
        if (entry.second)
            entry.second->stop();
        print(QStringLiteral("[LongRunningOptimizer] 停止定时器: ") + entry.first);
        return true;
    });
    std::erase_if(subscriptions_, [this](const auto &entry) {
        if (contains(entry.first, {"proxy", "core"}))
            return false;
        entry.second->cancel();
        print(QStringLiteral("[LongRunningOptimizer] 取消订阅: ") + entry.first);
        return true;
    });

    ImageCache &cache = images();
    cache.clear();
    cache.clearLiveImages();
    // The limit stays at 1 during the release steps and is then put back to 100 images and 50 MiB
    // (50 << 20 = 52,428,800 bytes).
    cache.setMaximumSize(1);
    memory().trimDataCache(0);
    for (int i = 0; i < 3; ++i)
        requestCollection();
    cache.setMaximumSize(100);
    cache.setMaximumSizeBytes(50LL << 20);
    lastCleanupUs_ = clock().nowUs();
}

// Drops entries whose timer is null or no longer active. Running timers are left alone, however
// idle the application is.
void LongRunningOptimizer::checkLeakedTimers() {
    const auto before = timers_.size();
    std::erase_if(timers_, [](const auto &entry) { return !entry.second || !entry.second->isActive(); });
    const auto leaked = before - timers_.size();
    if (leaked > 0)
        print(QStringLiteral("[LongRunningOptimizer] 检测到并清理了 %1 个泄漏的定时器").arg(leaked));
}

void LongRunningOptimizer::enterBackground() {
    inBackground_ = true;
    backgroundEntryUs_ = clock().nowUs();
    print(QStringLiteral("[LongRunningOptimizer] 协同进入后台模式"));
    checkLeakedTimers();
    // The coordinator's key is the owner, a dot and the timer name, so this text must change
    // together with the name in registerRoutineCleanup.
    coordinator().unregister(kOwner + QStringLiteral(".routineCleanup"));
    coordinator().registerTimer(
        kOwner, QStringLiteral("backgroundLeakCheck"), std::chrono::seconds(120),
        [this] { backgroundCheck(); }, true, 30);
}

// Measures the time in the background on each run. Once that exceeds 30 minutes it asks for a deep
// pass, which the last-cleanup stamp then limits to one per half hour or so.
void LongRunningOptimizer::backgroundCheck() {
    if (!inBackground_)
        return;
    checkLeakedTimers();
    const qint64 now = clock().nowUs();
    backgroundDurationUs_ = now - backgroundEntryUs_.value_or(now);
    if (backgroundDurationUs_ > 1800 * kSecondUs) {
        print(QStringLiteral("[LongRunningOptimizer] 后台时间过长，执行深度泄漏检测"));
        deepCleanup();
    }
}

// Returning counts as activity, so the next heartbeat does not report the background time as
// idleness. The duration printed is the one measured by the last backgroundCheck.
void LongRunningOptimizer::exitBackground() {
    inBackground_ = false;
    recordActivity();
    print(QStringLiteral("[LongRunningOptimizer] 进入前台，后台时长: ") +
          durationText(backgroundDurationUs_));
    coordinator().unregister(kOwner + QStringLiteral(".backgroundLeakCheck"));
    registerRoutineCleanup();
    images().setMaximumSize(100);
    images().setMaximumSizeBytes(50LL << 20);
    backgroundDurationUs_ = 0;
}

// Timers and subscriptions are shared, so they are stopped and cancelled before the lists let go
// of them; another owner could otherwise keep them running.
void LongRunningOptimizer::dispose() {
    print(QStringLiteral("[LongRunningOptimizer] 清理优化器"));
    for (const auto &entry : timers_)
        if (entry.second)
            entry.second->stop();
    timers_.clear();
    for (const auto &entry : subscriptions_)
        entry.second->cancel();
    subscriptions_.clear();
    objects_.clear();
}

} // namespace kerravo
