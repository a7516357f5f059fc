#pragma once

// The user's subscription info ("/api/v1/user/getSubscribe") with its two
// short-lived copies: the session's (30 s, the one AuthService keeps) and the
// signed-in state's (30 s, completed with the plan's traffic-reset price when
// the panel leaves it out).

#include "services/panel/panel_result.h"
#include "services/panel/panel_values.h"

#include <memory>

namespace kerravo {

class AuthService;
class PlanService;

class SubscriptionService {
public:
    static constexpr Clock::Duration cacheLifetime{30'000};

    struct Options {
        AuthService *auth = nullptr;
        // Where a missing reset price is looked up.
        PlanService *plans = nullptr;
        Clock *clock = nullptr;
    };

    explicit SubscriptionService(Options options);
    ~SubscriptionService();
    SubscriptionService(const SubscriptionService &) = delete;
    SubscriptionService &operator=(const SubscriptionService &) = delete;

    // The session's copy: the info map, or the failure.
    QCoro::Task<PanelResult<json>> fetchSubscription();
    // Drops the session's copy.
    void clearSubscriptionCache();

    // The signed-in state's copy: the info completed with the reset price.
    QCoro::Task<PanelResult<json>> fetchCompletedSubscription(bool forceRefresh = false);
    // Drops both copies.
    void clearSubscriptionCaches();
    // The info with "plan"."reset_price" taken from the plan list when the
    // panel left it out; the caller's map is never changed.
    QCoro::Task<json> completeResetPrice(json info);

private:
    struct State;
    std::shared_ptr<State> d_;
};

} // namespace kerravo
