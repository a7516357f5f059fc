/*
 * Runs the outside-IP lookup and publishes its progress through a notifier. Requests pass through
 * a debouncer into a coroutine, which marks the state as loading, waits for the lookup and then
 * either stores the address or arms the single timer for a reset or a retry. A generation counter
 * and a lifetime token are tested after each wait, so an outdated answer changes nothing.
 */
#include "state/providers/network_detection.h"

#include "state/debouncer.h"

namespace kerravo {

NetworkDetection &NetworkDetection::instance() {
    static NetworkDetection detection;
    return detection;
}

NetworkDetection::NetworkDetection() : NetworkDetection(Collaborators{}) {}

NetworkDetection::NetworkDetection(Collaborators collaborators)
    : c_(std::move(collaborators)), retryTimer_(std::make_unique<ClockTimer>(c_.clock)) {}

NetworkDetection::~NetworkDetection() {
    lifetime_.end();
}

void NetworkDetection::setCollaborators(Collaborators collaborators) {
    c_ = std::move(collaborators);
    // The timer is tied to its clock at construction, so a new clock needs a new timer.
    retryTimer_ = std::make_unique<ClockTimer>(c_.clock);
}

void NetworkDetection::startCheckDebounce() {
    Debouncer &d = c_.debouncer ? *c_.debouncer : Debouncer::instance();
    d.call(
        FunctionTag::checkIp, [this] { startCheck(); }, checkDebounce);
}

void NetworkDetection::cancelRetryTimer() {
    retryTimer_->stop();
}

void NetworkDetection::resetStateLater() {
    state_.setValue(NetworkDetectionState{false, std::nullopt});
}

void NetworkDetection::retryCheckLater() {
    startCheckDebounce();
}

void NetworkDetection::startCheck() {
    // The returned task is dropped; a QCoro task starts at once and carries on without its handle.
    check();
}

QCoro::Task<> NetworkDetection::check() {
    if (!(c_.isInit && c_.isInit()))
        co_return;
    const bool isStart = c_.isStart && c_.isStart();
    // An unset lastIsStart_ does not equal false, so the first check always gets through. Later
    // ones are skipped only if the proxy was and still is stopped and an address is held.
    if (lastIsStart_ == false && !isStart && state_.state().ipInfo)
        co_return;
    cancelRetryTimer();
    state_.setValue(NetworkDetectionState{true, std::nullopt});
    // Must be worked out before lastIsStart_ is overwritten; a first check counts as no change and
    // skips the pause.
    const bool startChanged = lastIsStart_.has_value() && *lastIsStart_ != isStart;
    lastIsStart_ = isStart;
    // A newer check makes this one's answer stale.
    const quint64 generation = ++generation_;
    const LifetimeToken alive = lifetime_.token();
    if (startChanged) {
        co_await clock().sleep(startChangePause);
        if (!alive || generation != generation_)
            co_return;
    }
    Lookup lookup;
    // Held by this frame: the collaborators may be replaced, or this object
    // destroyed, while the lookup waits.
    const auto lookupFn = c_.lookup;
    try {
        if (lookupFn)
            lookup = co_await lookupFn();
        else
            lookup.outcome = Lookup::Outcome::failed;
    } catch (...) {
        // A throwing lookup takes the same retry path as a reported failure.
        lookup.outcome = Lookup::Outcome::failed;
    }
    if (!alive || generation != generation_)
        co_return;
    switch (lookup.outcome) {
    case Lookup::Outcome::found:
        if (lookup.ipInfo) {
            state_.setValue(NetworkDetectionState{false, lookup.ipInfo});
            break;
        }
        // Found without an address is handled as empty.
        [[fallthrough]];
    case Lookup::Outcome::empty:
        cancelRetryTimer();
        // The state stays loading until this fires, and no retry follows.
        retryTimer_->startSingleShot(resetDelay, [this] { resetStateLater(); });
        break;
    case Lookup::Outcome::failed:
        state_.setValue(NetworkDetectionState{false, std::nullopt});
        cancelRetryTimer();
        // The retry goes through the debouncer, so the next check comes about 3000 + 100 ms later.
        retryTimer_->startSingleShot(retryDelay, [this] { retryCheckLater(); });
        break;
    }
}

void setAppBarSearchState(
    ValueNotifier<AppBarState> &holder,
    const std::function<std::optional<AppBarSearchState>(const std::optional<AppBarSearchState> &)> &fn) {
    AppBarState next;
    next.searchState = fn(holder.state().searchState);
    holder.setValue(std::move(next));
}

} // namespace kerravo
