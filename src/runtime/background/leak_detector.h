#pragma once

#include "models/json.h"
#include "runtime/background/background_output.h"
#include "runtime/clock.h"

#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace kerravo {

class AnimationControl;
class ImageCache;
class PausableSubscription;
class TimerCoordinator;

// A UI state object the leak detector can watch: one that outlives its place
// in the component tree has leaked.
class TrackedState {
public:
    virtual ~TrackedState() = default;
    virtual bool isMounted() const = 0;
    virtual QString typeName() const = 0;
};

enum class LeakType { state, subscription, animation, timer, object };
QString leakTypeText(LeakType type); // "LeakType.state", ...

struct LeakRecord {
    LeakType type = LeakType::state;
    QString className;
    qint64 timestampUs = 0;
    QString details;
    bool operator==(const LeakRecord &) const = default;
    ordered_json toJson() const;
};

// Holds weak references to UI state objects, subscriptions, animations,
// timers and named objects, and checks them every two minutes: a state object
// alive after leaving the tree is a leak; references to released objects are
// swept away.
class LeakDetector {
public:
    struct Options {
        Clock *clock = nullptr;                  // nullptr: the process-wide clock at each use
        TimerCoordinator *coordinator = nullptr; // nullptr: the process-wide coordinator
        ImageCache *images = nullptr;            // nullptr: the process-wide image cache
        BackgroundOutput out;
    };

    static inline const QString kTag = QStringLiteral("LeakDetector");
    static constexpr int kHistoryLimit = 100;

    LeakDetector();
    explicit LeakDetector(Options options);
    LeakDetector(const LeakDetector &) = delete;
    LeakDetector &operator=(const LeakDetector &) = delete;

    static LeakDetector &instance();

    void initialize();
    void trackState(std::weak_ptr<TrackedState> state) { states_.push_back(std::move(state)); }
    void trackSubscription(std::weak_ptr<PausableSubscription> s) { subscriptions_.push_back(std::move(s)); }
    void trackAnimation(std::weak_ptr<AnimationControl> a) { animations_.push_back(std::move(a)); }
    void trackTimer(std::weak_ptr<ClockTimer> timer) { timers_.push_back(std::move(timer)); }
    void trackObject(const QString &name, std::weak_ptr<void> object) { objects_[name] = std::move(object); }

    void check();
    ordered_json report() const;
    const std::vector<LeakRecord> &history() const { return history_; }

private:
    Clock &clock() const { return clock_ ? *clock_ : Clock::instance(); }
    TimerCoordinator &coordinator() const;
    ImageCache &images() const;
    void log(const QString &message) const { out_.logInfo(kTag, message); }
    void record(LeakRecord leak);

    Clock *clock_ = nullptr;
    TimerCoordinator *coordinator_ = nullptr;
    ImageCache *images_ = nullptr;
    BackgroundOutput out_;
    std::vector<std::weak_ptr<TrackedState>> states_;
    std::vector<std::weak_ptr<PausableSubscription>> subscriptions_;
    std::vector<std::weak_ptr<AnimationControl>> animations_;
    std::vector<std::weak_ptr<ClockTimer>> timers_;
    std::map<QString, std::weak_ptr<void>> objects_;
    std::vector<LeakRecord> history_;
    std::vector<std::pair<std::string, int>> counts_; // in first-seen order
    bool initialized_ = false;
    std::optional<qint64> lastCheckUs_;
    int checks_ = 0;
    int leaksFound_ = 0;
};

} // namespace kerravo
