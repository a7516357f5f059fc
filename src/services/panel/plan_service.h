#pragma once

// The list of plans the user can buy: kept in memory for two minutes and on
// disk for the next start, refreshed behind the cached copy, and waiting out
// a running silent re-login when the token was refused.

#include "services/panel/panel_values.h"

#include <memory>

namespace kerravo {

class AuthService;

class PlanService {
public:
    static inline const QString persistedKey = QStringLiteral("persisted_plans_cache");
    static constexpr Clock::Duration cacheLifetime{120'000};
    static constexpr Clock::Duration persistedAge{90'000};
    static constexpr Clock::Duration requestLimit{15'000};
    static constexpr Clock::Duration reloginWait{35'000};
    static constexpr Clock::Duration reloginPoll{300};

    struct Options {
        // Sends the request with the session (and its 401 handling).
        AuthService *auth = nullptr;
        PreferencesStore *preferences = nullptr;
        // Drops the session's current panel address (default: the session's
        // own and the address service's).
        std::function<void()> resetBaseUrl;
        Clock *clock = nullptr;
    };

    // One plan request: the list (or nothing) and whether the token was refused.
    struct PlanAnswer {
        std::optional<json> plans;
        bool unauthorized = false;
    };

    explicit PlanService(Options options);
    ~PlanService();
    PlanService(const PlanService &) = delete;
    PlanService &operator=(const PlanService &) = delete;

    // The plan list (a JSON array of plan objects, prices in whole cents).
    QCoro::Task<std::optional<json>> fetchPlans(bool forceRefresh = false);
    QCoro::Task<std::optional<json>> fetchPlansFromNetwork();
    QCoro::Task<PlanAnswer> requestPlans();
    QCoro::Task<bool> waitForRelogin();
    std::optional<json> loadPersistedPlans() const;
    void persistPlans(const json &plans);
    void clearPlanCache();

    // The memory copy and when it counts as fetched (tests, the plan store).
    std::optional<json> cachedPlans() const;
    std::optional<qint64> cachedAtMs() const;
    // Whether a refresh behind a persisted copy is still running.
    bool refreshing() const;

private:
    struct State;
    std::shared_ptr<State> d_;
};

} // namespace kerravo
