#pragma once

// The authentication service's state, shared by its files (authentication,
// the account's records, gift cards). Private to the auth services.

#include "services/auth/auth_service.h"

#include "core/completion.h"
#include "models/json_values.h"
#include "runtime/event_bus.h"
#include "services/panel/panel_client.h"

#include <memory>
#include <optional>

namespace kerravo {

namespace auth_service_detail {

// The first present of `keys` in a map, as text; empty when none.
inline QString firstText(const json &body, std::initializer_list<const char *> keys) {
    if (!body.is_object())
        return QString();
    for (const char *key : keys) {
        const auto it = body.find(key);
        if (it != body.end() && !it->is_null())
            return jsonText(*it);
    }
    return QString();
}

// Whether `key` of a map is one of the texts `values`.
inline bool textIs(const json &body, const char *key, std::initializer_list<const char *> values) {
    const auto it = body.find(key);
    if (it == body.end() || !it->is_string())
        return false;
    for (const char *v : values)
        if (it->get<std::string>() == v)
            return true;
    return false;
}

} // namespace auth_service_detail

struct AuthService::State {
    Options options;
    std::unique_ptr<PanelClient> client;
    std::optional<QString> token;
    std::optional<QString> currentBaseUrl;
    std::optional<qint64> currentBaseUrlAtMs;
    bool reloginInProgress = false;
    // Counts the sessions the user ended (logout): a re-login that began
    // before one of them must not sign the user in again.
    int sessionsEnded = 0;
    // Set by a logout until the next token: a request that needs the session
    // is then answered here, never sent.
    bool signedOut = false;
    // Cancelled when the session ends: cuts the session's requests in flight.
    CancelToken sessionStop;
    // Stops the running re-login's login.
    std::optional<CancelToken> reloginStop;
    std::optional<qint64> lastReloginAtMs;
    // Finished when the running re-login ends; requests wait for it.
    std::shared_ptr<Completion<bool>> reloginDone;
    // Set when the service goes: a request that ends later touches nothing
    // the service pointed at.
    bool gone = false;
    // The address source of the main client (reused address, then the service's).
    PanelAddressSource source;
    std::optional<json> subscriptionCache;
    std::optional<qint64> subscriptionCacheAtMs;

    Clock &clock() const { return options.clock ? *options.clock : Clock::instance(); }
    EventBus &bus() const { return options.bus ? *options.bus : EventBus::instance(); }
};

} // namespace kerravo
