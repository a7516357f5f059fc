/*
 * Lets a page's parts share guarded timers, a rate-limited redraw and two animation flags.
 * Deferred work captures an alive token and tests it before touching the object, so a timer that
 * outlives the page does nothing. The animation flags live here alone; the controllers handed out
 * read and clear them through a pointer back to the owner. dispose() cuts these ties and may run
 * more than once, since the destructor calls it again.
 */
#include "dashboard_lifecycle.h"

#include "runtime/background/animation_control.h"

namespace kerravo {

// One of the page's two animation controllers as the background managers see
// it: running or not, stoppable. Once the page has released it, it reports
// not running and stopping it does nothing.
class DashboardLifecycle::Animation final : public AnimationControl {
public:
    // The flag is a pointer to member, so one class serves both animations and reads the owner's
    // current value, not a copy.
    Animation(DashboardLifecycle *owner, bool DashboardLifecycle::*flag) : owner_(owner), flag_(flag) {}
    bool isAnimating() const override { return owner_ && owner_->*flag_; }
    void stop(bool) override {
        if (!owner_ || !(owner_->*flag_))
            return;
        owner_->*flag_ = false;
        if (owner_->callbacks_.animationsChanged)
            owner_->callbacks_.animationsChanged();
    }
    void release() { owner_ = nullptr; }

private:
    DashboardLifecycle *owner_;
    bool DashboardLifecycle::*flag_;
};

DashboardLifecycle::DashboardLifecycle(PageState &page, Clock &clock, Callbacks callbacks)
    : page_(page), clock_(clock), callbacks_(std::move(callbacks)) {}

DashboardLifecycle::~DashboardLifecycle() {
    dispose();
}

void DashboardLifecycle::log(const QString &line) const {
    if (callbacks_.log)
        callbacks_.log(line);
}

void DashboardLifecycle::after(Clock::Duration delay, std::function<void()> action) {
    const AliveToken alive = aliveToken();
    timers_.append(clock_.singleShot(delay, [alive, action = std::move(action)] {
        if (stillAlive(alive))
            action();
    }));
}

void DashboardLifecycle::safeSetState(const std::function<void()> &change) {
    if (!mounted())
        return;
    // Every change counts; only the redraw waits for the window to end.
    if (change)
        change();
    const auto redraw = [this] {
        ++redrawCount_;
        if (callbacks_.redraw)
            callbacks_.redraw();
    };
    const qint64 now = clock_.nowUs();
    // The first call finds no earlier redraw and so draws at once.
    if (lastSetStateUs_ && now - *lastSetStateUs_ < redrawWindowUs) {
        // The redraw already waiting will show this change too, so no second timer is started.
        if (pendingSetStateTimer_ && clock_.isActive(pendingSetStateTimer_))
            return;
        // Rounded up to whole milliseconds so the timer is not set short of the window's end:
        // 9,500 us after the last redraw, 6,500 us remain and the timer gets 7 ms.
        const qint64 restUs = redrawWindowUs - (now - *lastSetStateUs_);
        const AliveToken alive = aliveToken();
        pendingSetStateTimer_ =
            clock_.singleShot(Clock::Duration{(restUs + 999) / 1000}, [this, alive, redraw] {
                if (!stillAlive(alive))
                    return;
                pendingSetStateTimer_ = 0;
                // The deferred redraw opens a new window, counted from when it really ran.
                lastSetStateUs_ = clock_.nowUs();
                redraw();
            });
        return;
    }
    lastSetStateUs_ = now;
    redraw();
}

void DashboardLifecycle::startAnimations() {
    pulseRunning_ = true;
    rotationRunning_ = true;
    if (callbacks_.animationsChanged)
        callbacks_.animationsChanged();
}

void DashboardLifecycle::pauseAnimations() {
    if (!pulseRunning_ && !rotationRunning_)
        return;
    pulseRunning_ = rotationRunning_ = false;
    if (callbacks_.animationsChanged)
        callbacks_.animationsChanged();
}

void DashboardLifecycle::resumeAnimations() {
    if (!mounted() || !foreground())
        return;
    // If just one of the two was stopped through its controller, this falls through and both are
    // started.
    if (pulseRunning_ && rotationRunning_)
        return;
    startAnimations();
}

QList<std::shared_ptr<AnimationControl>> DashboardLifecycle::animationControls() {
    if (!pulse_)
        pulse_ = std::make_shared<Animation>(this, &DashboardLifecycle::pulseRunning_);
    if (!rotation_)
        rotation_ = std::make_shared<Animation>(this, &DashboardLifecycle::rotationRunning_);
    return {pulse_, rotation_};
}

void DashboardLifecycle::dispose() {
    if (pendingSetStateTimer_)
        clock_.cancel(pendingSetStateTimer_);
    pendingSetStateTimer_ = 0;
    for (const Clock::TimerId id : timers_)
        clock_.cancel(id);
    timers_.clear();
    // Others may still hold these shared controllers, so their owner pointer must be cleared
    // before the page's memory goes.
    for (const auto &animation : {pulse_, rotation_})
        if (animation)
            animation->release();
    pulseRunning_ = rotationRunning_ = false;
}

} // namespace kerravo
