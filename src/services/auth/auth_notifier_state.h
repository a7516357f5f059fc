#pragma once

// What the sign-in state holder shares with the jobs it hands out (the
// subscription import, the clean-up at sign-out): its state and log helpers.
// Private to the auth services.

#include "runtime/log.h"
#include "services/auth/auth_notifier.h"

#include "models/json_values.h"
#include "runtime/event_bus.h"
#include "runtime/redact.h"
#include "services/panel/network_service.h"
#include "state/preferences_store.h"
#include "state/profiles/limited_wait.h"
#include "state/profiles/profile_error.h"

#include <QUrl>

#include <exception>
#include <map>

namespace kerravo {

namespace auth_detail {

using std::chrono::milliseconds;
using std::chrono::seconds;

inline void log(const QString &line) {
    debugLine(line);
}

inline QString field(const std::optional<json> &record, const char *key) {
    if (!record || !record->is_object() || !record->contains(key))
        return QStringLiteral("null");
    return jsonText((*record)[key]);
}

inline QString planName(const std::optional<json> &record) {
    if (!record || !record->is_object())
        return QStringLiteral("null");
    const auto plan = record->find("plan");
    if (plan == record->end() || !plan->is_object() || !plan->contains("name"))
        return QStringLiteral("null");
    return jsonText((*plan)["name"]);
}

// A subscribe URL in a log line: scheme, host and port only (its path and
// query carry the subscription token).
inline QString urlOrigin(const QString &url) {
    const QUrl parsed(url);
    QString origin = parsed.scheme() + QStringLiteral("://") + parsed.host();
    if (parsed.port() != -1)
        origin += QLatin1Char(':') + QString::number(parsed.port());
    return origin;
}

inline QString failureText(const std::exception &e) {
    return redactSecrets(QString::fromUtf8(e.what()));
}

constexpr int coreWaitChecks = 30;
constexpr milliseconds coreWaitPause{500};
constexpr milliseconds recordLimit{10'000};
constexpr milliseconds urlLimit{20'000};
constexpr milliseconds sameUrlRefetchLimit{15'000};
constexpr milliseconds autoImportLimit{60'000};
constexpr milliseconds loginImportLimit{45'000};
constexpr milliseconds stopProxyLimit{8'000};
constexpr milliseconds profileCleanupLimit{3'000};
constexpr std::chrono::seconds importInterval{300};
constexpr int maxRetries = 5;

inline QCoro::Task<bool> finished(QCoro::Task<> task) {
    co_await task;
    co_return true;
}

} // namespace auth_detail

struct AuthNotifier::State {
    explicit State(Options options) : o(std::move(options)) {}
    Options o;
    AuthState current = AuthState::initial();
    std::shared_ptr<std::map<quint64, AuthNotifier::Listener>> listeners =
        std::make_shared<std::map<quint64, AuthNotifier::Listener>>();
    quint64 nextListener = 1;
    bool disposed = false;
    Subscription tokenInvalidSubscription;
    Subscription tokenRefreshedSubscription;
    std::optional<json> subscriptionCache;
    std::optional<qint64> subscriptionCacheAtMs;
    bool importInProgress = false;
    // Counts the sign-outs (forced or asked for): a check that began before
    // one must not sign the user in again with what it found.
    quint64 signOuts = 0;
    // A sign-out asked for is under way: nothing refreshes or stores the
    // account meanwhile.
    bool signingOut = false;

    using Ptr = std::shared_ptr<State>;

    AuthService &auth() const { return *o.auth; }
    Clock &clock() const { return o.clock ? *o.clock : o.auth->clock(); }
    EventBus &bus() const { return o.bus ? *o.bus : EventBus::instance(); }
    PreferencesStore *prefs() const { return o.preferences ? o.preferences : o.auth->preferences(); }
    const SecretAccess &secrets() const { return o.auth->secrets(); }

    const AuthState &state() const { return current; }
    void set(AuthState s) {
        current = std::move(s);
        // A copy: a listener may stop listening (or another start) meanwhile.
        const auto snapshot = *listeners;
        for (const auto &[id, listener] : snapshot)
            if (listeners->count(id))
                listener(current);
    }
    void change(const AuthStateChange &c) { set(state().copyWith(c)); }
    bool signedIn() const { return !disposed && state().isLoggedIn; }

    bool offline() const { return o.isOffline(); }
    QStringList profileIds() const { return o.app.profileIds ? o.app.profileIds() : QStringList(); }
    bool coreReady() const { return o.app.coreReady ? o.app.coreReady() : true; }
    int groupCount() const { return o.app.groupCount ? o.app.groupCount() : 0; }
    SubscriptionStatus statusOf(const std::optional<json> &info) const {
        return subscriptionStatusOf(info, clock().nowMs());
    }
    void emitImported(bool success) { bus().emitImportCompleted(success); }

    // Every operation lives here and holds the state while it runs; after
    // each wait it checks `disposed` (and the sign-in where it matters).
    static QCoro::Task<> delayed(Ptr d, std::chrono::milliseconds delay, std::function<void(Ptr)> step);
    static QCoro::Task<> initialize(Ptr d);
    static QCoro::Task<> loadCachedData(Ptr d);
    static QCoro::Task<> saveCachedData(Ptr d);
    static QCoro::Task<> checkLoginStatus(Ptr d);
    static QCoro::Task<bool> waitForCore(Ptr d, bool *stopped, bool needSignedIn);
    static QCoro::Task<> importWhenCoreReady(Ptr d);
    static QCoro::Task<> importWhenProfilesEmpty(Ptr d);
    static QCoro::Task<> retryWithBackoff(Ptr d, int retryCount);
    static QCoro::Task<bool> refreshUserData(Ptr d);
    static QCoro::Task<> onBecameActive(Ptr d);
    static void clearSubscriptionCaches(Ptr d);
    static QCoro::Task<std::optional<json>> fetchSubscription(Ptr d, bool forceRefresh);
    static QCoro::Task<json> completeResetPrice(Ptr d, json info);
    static QCoro::Task<> onTokenRefreshed(Ptr d);
    static QCoro::Task<> onTokenInvalid(Ptr d);
    static QCoro::Task<bool> login(Ptr d, QString email, QString password);
    static QCoro::Task<bool> registerAccount(Ptr d, QString email, QString password, QString emailCode,
                                             QString inviteCode);
    static QCoro::Task<> logout(Ptr d);
};

} // namespace kerravo
