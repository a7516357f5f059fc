/*
 * Declares the manager that shares ownership of the timers, subscriptions and animations
 * registered with it, so they stay valid while it holds them. Everything runs through the clock
 * and image cache given in the options, which lets a caller replace both.
 */
#pragma once

#include "runtime/background/background_output.h"
#include "runtime/clock.h"
#include "runtime/lifetime.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace kerravo {

class AnimationControl;
class ImageCache;
class PausableSubscription;

// Pauses the work the UI registered with it while the application is in the
// background, trims the image cache, releases more after 30 minutes away, and
// brings the paused subscriptions back step by step on return.
class BackgroundResourceManager {
public:
    // The clock and image cache are borrowed: whoever passes them must keep them alive longer than
    // the manager.
    struct Options {
        Clock *clock = nullptr;       // nullptr: the process-wide clock at each use
        ImageCache *images = nullptr; // nullptr: the process-wide image cache
        BackgroundOutput out;
    };

    static constexpr std::chrono::seconds kBackgroundTimeout{1800};

    BackgroundResourceManager();
    explicit BackgroundResourceManager(Options options);
    ~BackgroundResourceManager();
    // Not copyable, because the timeout callback and the stored tasks capture this.
    BackgroundResourceManager(const BackgroundResourceManager &) = delete;
    BackgroundResourceManager &operator=(const BackgroundResourceManager &) = delete;

    static BackgroundResourceManager &instance();

    void registerSubscription(std::shared_ptr<PausableSubscription> subscription);
    // Takes the pointer untested, unlike registerSubscription(); it must not be null, as the
    // clean-ups call stop() through it.
    void registerTimer(std::shared_ptr<ClockTimer> timer) { timers_.push_back(std::move(timer)); }
    void registerAnimation(std::shared_ptr<AnimationControl> animation) {
        animations_.push_back(std::move(animation));
    }

    void enterBackground();
    void deepCleanup();
    // Does nothing unless enterBackground() came first.
    QCoro::Task<> restore();

    bool isInBackground() const { return inBackground_; }
    int timerCount() const { return int(timers_.size()); }
    int subscriptionCount() const { return int(subscriptions_.size()); }
    int animationCount() const { return int(animations_.size()); }
    QStringList pausableTaskNames() const;

private:
    Clock &clock() const { return clock_ ? *clock_ : Clock::instance(); }
    ImageCache &images() const;
    void clearNonEssentialCaches();
    void stopAnimations();
    void pauseSubscriptions();
    void onBackgroundTimeout();
    void print(const QString &text) const { out_.printLine(text); }

    Clock *clock_ = nullptr;
    ImageCache *images_ = nullptr;
    BackgroundOutput out_;
    std::vector<std::shared_ptr<ClockTimer>> timers_;
    std::vector<std::shared_ptr<PausableSubscription>> subscriptions_;
    std::vector<std::shared_ptr<AnimationControl>> animations_;
    // A vector of pairs rather than a map, so the tasks run and are listed in the order they were
    // added; enterBackground() keeps the names unique.
    std::vector<std::pair<QString, std::function<void()>>> pausableTasks_;
    ClockTimer backgroundTimeout_;
    bool inBackground_ = false;
    bool keepProxy_ = false;
    // Empty until the first enterBackground().
    std::optional<qint64> backgroundEntryUs_;
    // Hands out the tokens restore() tests after each wait.
    Lifetime lifetime_;
};

} // namespace kerravo
