#pragma once

// The sign-in state holder: owns the current AuthState, restores the sign-in
// at start-up, keeps the user and subscription records fresh, follows the
// token events of the bus, logs in and out, and imports the plan's
// subscription as a profile when the plan is or becomes active.
//
// Pages (login, account, dashboard, wallet) read `provider()` and call the
// operations below; none of them throws. The shell's session seam follows
// isLoggedIn through listen().

#include "runtime/broadcast_stream.h"
#include "runtime/required.h"
#include "services/auth/auth_app_hooks.h"
#include "services/auth/auth_service.h"
#include "services/auth/auth_state.h"
#include "services/panel/panel_result.h"
#include "services/panel/plan_record.h"

#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

namespace kerravo {

struct AuthNotifierOptions {
    AuthService *auth = nullptr;
    EventBus *bus = nullptr; // nullptr: the process-wide bus
    Clock *clock = nullptr;  // nullptr: the process-wide clock
    // "cached_user_info"; nullptr: the auth service's preferences.
    PreferencesStore *preferences = nullptr;
    // Whether the network service reports offline (the application's:
    // NetworkService::instance()).
    Required<bool()> isOffline;
    // The plan list, for a subscription record without its reset price
    // (empty: records are used as they come).
    std::function<QCoro::Task<PanelResult<PlanList>>()> fetchPlans;
    AuthAppHooks app;
    // Creation starts initialize() (the application's way); tests may start
    // it themselves.
    bool initializeOnCreation = true;
};

class AuthNotifier {
public:
    using Options = AuthNotifierOptions;
    static inline const QString cachedUserInfoKey = QStringLiteral("cached_user_info");
    // The subscription record holds the subscribe URL: kept with the secrets.
    static inline const QString cachedSubscriptionInfoKey = QStringLiteral("cached_subscription_info");

    explicit AuthNotifier(Options options);
    // Disposal: no background step changes the state afterwards.
    ~AuthNotifier();
    AuthNotifier(const AuthNotifier &) = delete;
    AuthNotifier &operator=(const AuthNotifier &) = delete;

    // authProvider: every new state is told to every listener (synchronously,
    // in the order they listened), equal or not. fireImmediately: once now.
    using Listener = std::function<void(const AuthState &)>;
    Subscription listen(Listener listener, bool fireImmediately = false);
    const AuthState &state() const;
    bool isLoggedIn() const { return state().isLoggedIn; }
    bool importInProgress() const;
    // Whether the network service reports no network (a refresh then skips).
    bool isOffline() const;

    // Start-up: cached records, then the token check with the panel.
    QCoro::Task<> initialize();
    QCoro::Task<> loadCachedData();
    QCoro::Task<> saveCachedData();
    QCoro::Task<> checkLoginStatus();
    // A forced refresh of both records (pages call it); true when at least
    // one of them came.
    QCoro::Task<bool> refreshUserData();
    QCoro::Task<> retryWithBackoff(int retryCount = 0);
    void clearSubscriptionCaches();
    // The subscription record (30 s copy unless forced), completed with the
    // plan's reset price.
    QCoro::Task<std::optional<json>> fetchSubscription(bool forceRefresh = false);
    QCoro::Task<json> completeResetPrice(json info);

    // True when the panel accepted the login; the error otherwise is in the
    // state. Does not wait for the import it may start.
    QCoro::Task<bool> login(QString email, QString password);
    // True when the panel accepted the registration (whether or not the
    // automatic login then worked).
    QCoro::Task<bool> registerAccount(QString email, QString password, QString emailCode = {},
                                      QString inviteCode = {});
    // The import after a login, with its progress in the state.
    QCoro::Task<> importAfterLogin();
    // The background import (start-up, safety nets, a plan turned active).
    QCoro::Task<> autoImportSubscription();
    // Ends the sign-in: session, caches, proxy, profiles, groups. Fails only
    // when the session could not be forgotten.
    QCoro::Task<> logout();

    // The plan activation after a payment (PlanActivation) stores what its
    // checks fetched as one new state, shares the one import guard and
    // announces its import like the holder's own imports.
    void storeActivatedRecords(std::optional<json> user, std::optional<json> subscription,
                               SubscriptionStatus status);
    void setImportInProgress(bool importing);
    void announceImport(bool success);
    SubscriptionStatus statusOf(const std::optional<json> &subscription) const;

private:
    friend class SubscriptionImport;
    friend class SignOutCleanup;
    struct State;
    std::shared_ptr<State> d_;
};

} // namespace kerravo
