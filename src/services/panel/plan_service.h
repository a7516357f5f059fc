#pragma once

// The list of plans the user can buy: kept in memory for two minutes and on
// disk for the next start, refreshed behind the cached copy, and waiting out
// a running silent re-login when the token was refused.

#include "services/panel/panel_values.h"
#include "services/panel/plan_record.h"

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

    explicit PlanService(Options options);
    ~PlanService();
    PlanService(const PlanService &) = delete;
    PlanService &operator=(const PlanService &) = delete;

    // The plan list, read into plan records (prices in whole cents); the
    // failure, with the panel's reason when it gave one, when neither the
    // panel nor a kept copy had one.
    QCoro::Task<PanelResult<PlanList>> fetchPlans(bool forceRefresh = false);
    // The persisted copy as stored: the panel's plan objects, prices in whole
    // cents.
    std::optional<json> loadPersistedPlans() const;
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
