#pragma once

// The home page's lifecycle as its parts share it: whether the page is on
// screen, its timers, the guarded redraw, the window's state (focused, in the
// background) and the page's two animations as the background managers see
// them.

#include "runtime/clock.h"
#include "ui/widgets/page_state.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace kerravo {

class AnimationControl;

class DashboardLifecycle {
public:
    static constexpr qint64 redrawWindowUs = 16'000;

    struct Callbacks {
        std::function<void()> redraw;            // the page re-reads its properties
        std::function<void()> animationsChanged; // the animations started or stopped
        std::function<void(const QString &)> log;
    };

    DashboardLifecycle(PageState &page, Clock &clock, Callbacks callbacks);
    ~DashboardLifecycle();
    DashboardLifecycle(const DashboardLifecycle &) = delete;
    DashboardLifecycle &operator=(const DashboardLifecycle &) = delete;

    bool mounted() const { return page_.isSetUp() && !page_.closed(); }
    AliveToken aliveToken() const { return page_.aliveToken(); }
    Clock &clock() const { return clock_; }
    void log(const QString &line) const;

    // `action` after `delay`, unless the page went meanwhile.
    void after(Clock::Duration delay, std::function<void()> action);

    // The guarded redraw: `change` is applied at once, the redraw at most
    // once per 16 ms (a redraw asked for inside the window comes at its end).
    void safeSetState(const std::function<void()> &change = {});
    int redrawCount() const { return redrawCount_; }

    // The window as the page last heard of it.
    bool isWindowFocused() const { return isWindowFocused_; }
    bool isInBackground() const { return isInBackground_; }
    bool foreground() const { return isWindowFocused_ && !isInBackground_; }
    void setWindowFocused(bool focused) { isWindowFocused_ = focused; }
    void setInBackground(bool inBackground) { isInBackground_ = inBackground; }

    // The pulse and rotation animations.
    bool pulseRunning() const { return pulseRunning_; }
    bool rotationRunning() const { return rotationRunning_; }
    bool animating() const { return pulseRunning_ || rotationRunning_; }
    // Both run (the first frame in the foreground).
    void startAnimations();
    void pauseAnimations();
    // Both run again, when the page is on screen in the foreground.
    void resumeAnimations();
    // The two controllers to hand to the background managers.
    QList<std::shared_ptr<AnimationControl>> animationControls();

    // The page goes: timers are cancelled, the animations stop and their
    // controllers report not running from now on.
    void dispose();

private:
    class Animation;

    PageState &page_;
    Clock &clock_;
    Callbacks callbacks_;

    std::optional<qint64> lastSetStateUs_;
    Clock::TimerId pendingSetStateTimer_ = 0;
    int redrawCount_ = 0;
    QList<Clock::TimerId> timers_;

    bool isWindowFocused_ = true;
    bool isInBackground_ = false;
    bool pulseRunning_ = false;
    bool rotationRunning_ = false;
    std::shared_ptr<Animation> pulse_;
    std::shared_ptr<Animation> rotation_;
};

} // namespace kerravo
