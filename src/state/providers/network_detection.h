#pragma once

// The state of the outside-IP check shown by the dashboard's network card,
// with the timers that reset or retry it after a lookup without a result.

#include "models/view_states.h"
#include "runtime/clock.h"
#include "runtime/lifetime.h"
#include "state/providers/provider.h"

#include <QCoro/QCoroTask>

namespace kerravo {

class Debouncer;

class NetworkDetection {
public:
    static constexpr Clock::Duration checkDebounce{100};
    static constexpr Clock::Duration resetDelay{300};
    static constexpr Clock::Duration retryDelay{3000};
    static constexpr Clock::Duration startChangePause{500};

    struct Lookup {
        enum class Outcome { found, empty, failed };
        Outcome outcome = Outcome::failed;
        std::optional<IpInfo> ipInfo;
    };
    struct Collaborators {
        Clock *clock = nullptr;         // null: the process-wide clock
        Debouncer *debouncer = nullptr; // null: Debouncer::instance()
        // isInit of the application state.
        std::function<bool()> isInit;
        // Whether the proxy runs.
        std::function<bool()> isStart;
        // The outside-IP lookup; filled by the panel service client's request layer.
        std::function<QCoro::Task<Lookup>()> lookup;
    };

    static NetworkDetection &instance();
    NetworkDetection();
    explicit NetworkDetection(Collaborators collaborators);
    ~NetworkDetection();
    NetworkDetection(const NetworkDetection &) = delete;
    NetworkDetection &operator=(const NetworkDetection &) = delete;

    void setCollaborators(Collaborators collaborators);

    // Notifies on every new value; starts loading with no result.
    ValueNotifier<NetworkDetectionState> &state() { return state_; }

    // The debounced check (key checkIp, 100 ms).
    void startCheckDebounce();
    void startCheck();
    void cancelRetryTimer();
    void resetStateLater();
    void retryCheckLater();
    bool retryPending() const { return retryTimer_->isActive(); }

private:
    QCoro::Task<> check();
    Clock &clock() const { return c_.clock ? *c_.clock : Clock::instance(); }

    Collaborators c_;
    ValueNotifier<NetworkDetectionState> state_{NetworkDetectionState{true, std::nullopt}};
    std::unique_ptr<ClockTimer> retryTimer_;
    std::optional<bool> lastIsStart_;
    quint64 generation_ = 0;
    Lifetime lifetime_; // last: tokens end before the rest is torn down
};

// Gives the page scaffold's title bar a new state with no actions and the
// search state fn makes from the current one.
void setAppBarSearchState(
    ValueNotifier<AppBarState> &holder,
    const std::function<std::optional<AppBarSearchState>(const std::optional<AppBarSearchState> &)> &fn);

} // namespace kerravo
