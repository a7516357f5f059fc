/*
 * Scans lists of weakly held states, subscriptions, animations, timers and objects, and reports as
 * a leak a state that is still alive but no longer mounted. After initialize registers the
 * periodic check, check prunes the lists and passes each leak to record, which keeps a tally by
 * type and class as well as a history. A check that finds leaks also empties the image cache. The
 * totals and the most frequent leaks are read back through report.
 */
#include "runtime/background/leak_detector.h"
// not catalogue texts: the leak records are logged

#include "runtime/background/animation_control.h"
#include "runtime/background/image_cache.h"
#include "runtime/background/pausable_subscription.h"
#include "runtime/local_time_text.h"
#include "runtime/timer_coordinator.h"

#include <algorithm>

namespace kerravo {

QString leakTypeText(LeakType type) {
    switch (type) {
    case LeakType::state:
        return QStringLiteral("LeakType.state");
    case LeakType::subscription:
        return QStringLiteral("LeakType.subscription");
    case LeakType::animation:
        return QStringLiteral("LeakType.animation");
    case LeakType::timer:
        return QStringLiteral("LeakType.timer");
    case LeakType::object:
        return QStringLiteral("LeakType.object");
    }
    // Reached only by a value outside the enumerators; leaving out a default case lets the
    // compiler warn when a new one is not handled.
    return {};
}

ordered_json LeakRecord::toJson() const {
    ordered_json out = ordered_json::object();
    out["type"] = leakTypeText(type).toStdString();
    out["className"] = className.toStdString();
    out["timestamp"] = localDateTimeText(timestampUs, QLatin1Char('T')).toStdString();
    out["details"] = details.toStdString();
    return out;
}

LeakDetector::LeakDetector() : LeakDetector(Options{}) {}

LeakDetector::LeakDetector(Options options)
    : clock_(options.clock), coordinator_(options.coordinator), images_(options.images),
      out_(std::move(options.out)) {}

LeakDetector &LeakDetector::instance() {
    static LeakDetector *detector = new LeakDetector;
    return *detector;
}

// Resolved at each call, so constructing a detector without an explicit coordinator does not touch
// the process-wide one.
TimerCoordinator &LeakDetector::coordinator() const {
    return coordinator_ ? *coordinator_ : TimerCoordinator::instance();
}
ImageCache &LeakDetector::images() const {
    return images_ ? *images_ : ImageCache::instance();
}

void LeakDetector::initialize() {
    if (initialized_)
        return;
    log(QStringLiteral("初始化内存泄漏检测器"));
    initialized_ = true;
    // The callback captures this, so the detector has to outlive the registration; the one from
    // instance() is never deleted.
    coordinator().registerTimer(
        QStringLiteral("MemoryLeakDetector"), QStringLiteral("leakCheck"), std::chrono::seconds(120),
        [this] { check(); }, false, 30);
}

void LeakDetector::record(LeakRecord leak) {
    // Leaks of one type and class share a key: two states named Foo give a count of 2 under
    // "LeakType.state_Foo". The key is built before the record is moved into the history.
    const std::string key = (leakTypeText(leak.type) + QLatin1Char('_') + leak.className).toStdString();
    auto it =
        std::find_if(counts_.begin(), counts_.end(), [&](const auto &entry) { return entry.first == key; });
    if (it == counts_.end())
        counts_.emplace_back(key, 1);
    else
        ++it->second;
    history_.push_back(std::move(leak));
}

void LeakDetector::check() {
    ++checks_;
    const qint64 now = clock().nowUs();
    lastCheckUs_ = now;
    log(QStringLiteral("===== 开始内存泄漏检查 #%1 =====").arg(checks_));

    int leaks = 0;
    std::erase_if(states_, [&](const std::weak_ptr<TrackedState> &ref) {
        const std::shared_ptr<TrackedState> state = ref.lock();
        // An expired reference is kept for now so that the sweep at the end can count it; a
        // mounted state simply stays tracked.
        if (!state || state->isMounted())
            return false;
        record({LeakType::state, state->typeName(), now, QStringLiteral("State未正确dispose")});
        out_.logInfo(kTag, QStringLiteral("发现State泄漏: ") + state->typeName());
        ++leaks;
        // Dropping the reference makes a leaked state count once instead of again at each later
        // check.
        return true;
    });
    // Entries removed by this and the next three passes are not added to the dead total below.
    std::erase_if(subscriptions_, [](const auto &ref) { return ref.expired(); });
    std::erase_if(animations_, [](const std::weak_ptr<AnimationControl> &ref) {
        const auto animation = ref.lock();
        if (!animation)
            return true;
        // Only whether the call throws matters; an animation that is alive but idle stays tracked.
        try {
            (void)animation->isAnimating();
            return false;
        } catch (...) {
            return true; // released by its owner
        }
    });
    std::erase_if(timers_, [](const std::weak_ptr<ClockTimer> &ref) {
        const auto timer = ref.lock();
        // A stopped timer is dropped even while its owner still holds it, so one that is started
        // again later is no longer tracked.
        return !timer || !timer->isActive();
    });
    std::erase_if(objects_, [](const auto &entry) { return entry.second.expired(); });

    leaksFound_ += leaks;
    if (leaks == 0) {
        log(QStringLiteral("✅ 未发现内存泄漏"));
    } else {
        log(QStringLiteral("⚠️ 发现 %1 个内存泄漏").arg(leaks));
        log(QStringLiteral("尝试自动修复内存泄漏..."));
        // Frees cached pictures only; the leaked states remain with whoever holds them.
        images().clear();
        log(QStringLiteral("自动修复完成"));
    }

    // What the steps above left behind dead (a state released meanwhile).
    int dead = 0;
    dead += int(std::erase_if(states_, [](const auto &ref) { return ref.expired(); }));
    dead += int(std::erase_if(subscriptions_, [](const auto &ref) { return ref.expired(); }));
    dead += int(std::erase_if(animations_, [](const auto &ref) { return ref.expired(); }));
    dead += int(std::erase_if(timers_, [](const auto &ref) { return ref.expired(); }));
    if (dead > 0)
        log(QStringLiteral("清理了 %1 个死引用").arg(dead));

    // The size test is needed because stepping back kHistoryLimit entries from the end of a
    // shorter history would pass its beginning. With three records over the limit, the three
    // oldest go.
    if (history_.size() > std::size_t(kHistoryLimit))
        history_.erase(history_.begin(), history_.end() - kHistoryLimit);
}

ordered_json LeakDetector::report() const {
    // Sorts a copy, leaving the tally in first-seen order. The stable sort keeps that order among
    // equal counts: A 1, B 3, C 1 comes out as B, A, C.
    auto top = counts_;
    std::stable_sort(top.begin(), top.end(),
                     [](const auto &a, const auto &b) { return a.second > b.second; });
    ordered_json topLeaks = ordered_json::object();
    for (std::size_t i = 0; i < top.size() && i < 5; ++i)
        topLeaks[top[i].first] = top[i].second;

    ordered_json out = ordered_json::object();
    out["totalChecks"] = checks_;
    out["totalLeaksFound"] = leaksFound_;
    // Null until the first check has run.
    out["lastCheckTime"] =
        lastCheckUs_ ? ordered_json(localDateTimeText(*lastCheckUs_, QLatin1Char('T')).toStdString())
                     : ordered_json(nullptr);
    // The length of the trimmed history, so it can fall behind totalLeaksFound, which is never cut
    // back here.
    out["recentLeaks"] = history_.size();
    out["topLeaks"] = std::move(topLeaks);
    // The tracked sizes include references that expired since the last check, as nothing is pruned
    // here.
    out["trackedStates"] = states_.size();
    out["trackedSubscriptions"] = subscriptions_.size();
    out["trackedAnimations"] = animations_.size();
    out["trackedTimers"] = timers_.size();
    out["trackedObjects"] = objects_.size();
    return out;
}

} // namespace kerravo
