#pragma once

// The user's sign-in with the panel as the pages see it: one immutable record
// per change, made only by AuthNotifier.

#include "models/enums.h"
#include "models/json.h"

#include <QString>

#include <optional>

namespace kerravo {

// "SubscriptionStatus." followed by the value's name.
QString subscriptionStatusText(SubscriptionStatus status);
// The value's bare name ("active", ...).
QString subscriptionStatusName(SubscriptionStatus status);

// The status of a subscription record at `nowMs` (ms since the epoch):
// none without a plan, expired past "expired_at", exhausted when "u" + "d"
// reached "transfer_enable" (a limit below 1 never is), else active.
SubscriptionStatus subscriptionStatusOf(const std::optional<json> &info, qint64 nowMs);

// The named arguments of AuthState::copyWith: what is not given keeps the
// old value.
struct AuthStateChange {
    std::optional<bool> isLoading;
    std::optional<bool> isLoggedIn;
    std::optional<json> userInfo;
    std::optional<json> subscriptionInfo;
    std::optional<SubscriptionStatus> subscriptionStatus;
    std::optional<QString> errorMessage;
    std::optional<json> errorDetails;
    std::optional<qint64> errorTime;
    std::optional<bool> isImporting;
    std::optional<QString> importMessage;
    std::optional<bool> importFailed;
    // Empties errorMessage and errorDetails whatever was given for them.
    bool clearError = false;
    // subscriptionInfo takes the given value even when it is absent.
    bool replaceSubscriptionInfo = false;
};

// No value equality on purpose: every new state is news to its watchers,
// even when its fields equal the old ones.
struct AuthState {
    bool isLoading = false;
    bool isLoggedIn = false;
    // The panel's user record ("email", "balance", ...).
    std::optional<json> userInfo;
    // The panel's subscription record ("plan_id", "plan", "expired_at", "u",
    // "d", "transfer_enable", "subscribe_url", ...).
    std::optional<json> subscriptionInfo;
    SubscriptionStatus subscriptionStatus = SubscriptionStatus::none;
    // The last message for the user (an error, or "注册成功").
    std::optional<QString> errorMessage;
    std::optional<json> errorDetails;
    // When the login stored errorMessage (ms since the epoch); the login page
    // shows one message per distinct value.
    qint64 errorTime = 0;
    bool isImporting = false;
    std::optional<QString> importMessage;
    bool importFailed = false;

    // The one initial state; every logout returns to it.
    static const AuthState &initial();

    AuthState copyWith(const AuthStateChange &change) const;
};

} // namespace kerravo
