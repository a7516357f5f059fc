#pragma once

// After a payment: ask the panel a few times whether the bought plan is
// active, keep the fresh records, and import the plan's subscription at once
// so that the user can connect with it. The signed-in state holder plugs in
// its state, its status reading and the profiles layer through the hooks.

#include "models/enums.h"
#include "services/panel/panel_values.h"

#include <chrono>
#include <memory>

namespace kerravo {

class SubscriptionService;
class UserInfoService;

class PlanActivation {
public:
    static constexpr int checks = 5;
    static constexpr Clock::Duration checkLimit{10'000};
    static constexpr Clock::Duration checkPause{2'000};
    static constexpr int importAttempts = 3;
    static constexpr Clock::Duration subscribeUrlLimit{20'000};
    static constexpr Clock::Duration importLimit{60'000};
    static constexpr std::chrono::seconds importInterval{300};

    struct Hooks {
        std::function<bool()> isLoggedIn;
        // The one import guard shared with the other imports.
        std::function<bool()> importInProgress;
        std::function<void(bool)> setImportInProgress;
        std::function<SubscriptionStatus(const std::optional<json> &subscription)> statusOf;
        // Drops the session's panel address so the next request picks afresh.
        std::function<void()> resetBaseUrl;
        std::function<QCoro::Task<std::optional<QString>>()> getSubscribeUrl;
        std::function<void()> clearSubscribeUrlCache;
        // Stores the fresh records (absent: keep the state's own) and status.
        std::function<QCoro::Task<>(std::optional<json> user, std::optional<json> subscription,
                                    SubscriptionStatus status)>
            storeState;
        // The profiles layer's import of a panel subscription: an existing
        // profile with the same URL is updated in place. Gives the failure's
        // text (a download that stored nothing fails), empty on success.
        std::function<QCoro::Task<QString>(QString url, std::chrono::seconds interval)> addProfileFromUrl;
        std::function<void(bool success)> importCompleted;
    };

    struct Options {
        Hooks hooks;
        SubscriptionService *subscription = nullptr;
        UserInfoService *user = nullptr;
        Clock *clock = nullptr;
    };

    explicit PlanActivation(Options options);
    ~PlanActivation();

    // Completes when the checks and, when the plan became active, the import
    // have ended; never throws.
    QCoro::Task<> verifyPlanActivation();
    QCoro::Task<> importSubscriptionNow();

private:
    struct State;
    std::shared_ptr<State> d_;
};

} // namespace kerravo
