#pragma once

// The signed-in user's panel client: the session token, login with address
// fall-back, and the road from a refused token to a silent re-login or a
// forced logout.

#include "services/auth/gift_card_answer.h"
#include "services/panel/panel_client.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace kerravo {

class EventBus;
class PreferencesStore;

// The answer of login and the other account operations.
struct AuthResult {
    bool success = false;
    QString message;
    std::optional<json> data;
    bool operator==(const AuthResult &) const = default;
};

// One login request's outcome; definitive: no other address is to be tried.
struct LoginAttempt {
    AuthResult result;
    bool definitive = false;
    bool operator==(const LoginAttempt &) const = default;
};

// Where the session's secrets live (the token, the saved password). The
// application plugs in the platform's secret store; they never go to the
// preferences file.
struct SecretAccess {
    std::function<QCoro::Task<std::optional<QString>>(QString key)> read;
    std::function<QCoro::Task<bool>(QString key, QString value)> write;
    std::function<QCoro::Task<bool>(QString key)> remove;
};

class AuthService {
public:
    static inline const QString tokenKey = QStringLiteral("auth_token");
    static inline const QString userEmailKey = QStringLiteral("user_email");
    static inline const QString savedEmailKey = QStringLiteral("saved_email");
    static inline const QString savedPasswordKey = QStringLiteral("saved_password");
    static inline const QString rememberMeKey = QStringLiteral("remember_me");
    // The last subscribe URL the panel gave (it carries the subscription's
    // token, so it lives with the secrets) and when it was written (ms).
    static inline const QString cachedSubscribeUrlKey = QStringLiteral("cached_subscribe_url");
    static inline const QString subscribeUrlLastUpdateKey = QStringLiteral("subscribe_url_last_update");
    static constexpr qint64 subscriptionCacheMs = 30'000;
    // One login request, from sending to the judged answer; a panel that
    // holds the answer or drips it never holds the login longer.
    static constexpr Clock::Duration loginAttemptLimit{20'000};
    // How long a request waits for the address services to name a panel.
    static constexpr Clock::Duration addressLookupLimit{20'000};
    // A silent re-login as a whole, every address included.
    static constexpr Clock::Duration reloginLimit{30'000};

    struct Options {
        SecretAccess secrets;
        // "user_email", "saved_email", "remember_me"; may be nullptr.
        PreferencesStore *preferences = nullptr;
        // Default: the process-wide address service.
        PanelAddressSource address;
        // The alternatives to an address that failed (the address list
        // without it); default: the process-wide address service's list.
        std::function<QCoro::Task<QStringList>(QString failed)> urlList;
        std::function<void(QString url)> forceSwitchBaseUrl;
        PanelConfigService *panelConfig = nullptr;
        EventBus *bus = nullptr;
        Clock *clock = nullptr;
        // The user-record cache behind fetchUserInfo (empty: none): a copy
        // still fresh, and where a good answer is kept.
        std::function<std::optional<json>()> cachedUserInfo;
        std::function<void(const json &)> storeUserInfo;
    };

    explicit AuthService(Options options);
    ~AuthService();
    AuthService(const AuthService &) = delete;
    AuthService &operator=(const AuthService &) = delete;

    // The main client: base address, token, and the unauthenticated check.
    PanelClient &client();
    // Where the session's secrets are kept (the sign-in state keeps its
    // cached subscription record there too).
    const SecretAccess &secrets() const;
    PreferencesStore *preferences() const;
    Clock &clock() const;
    // Sends through the main client; an unauthenticated answer (or error) on
    // any path but login and register starts the token-invalid road.
    QCoro::Task<HttpResult> send(PanelCall call);

    QCoro::Task<std::optional<QString>> getToken();
    // A non-empty token is stored.
    QCoro::Task<bool> hasToken();
    QCoro::Task<> saveToken(QString token);
    void saveUserEmail(const QString &email);
    // The token as last read or written (what requests carry).
    std::optional<QString> cachedToken() const;

    // Each attempt ends after loginAttemptLimit at the latest; cancelling
    // `stop` ends the login at once without storing anything.
    QCoro::Task<LoginAttempt> login(PanelClient &client, QString email, QString password,
                                    std::optional<CancelToken> stop = std::nullopt);
    QCoro::Task<AuthResult> loginWithFallback(QString email, QString password,
                                              std::optional<CancelToken> stop = std::nullopt);

    // Account operations without a session; none falls back to other addresses.
    QCoro::Task<AuthResult> sendEmailVerify(QString email);
    QCoro::Task<AuthResult> registerAccount(QString email, QString password, QString emailCode,
                                            QString inviteCode = {});
    QCoro::Task<AuthResult> resetPassword(QString email, QString password, QString emailCode);
    QCoro::Task<json> fetchGuestConfig();

    static bool isIpAddressUrl(const QString &url);
    static int fallbackScore(const QString &url);
    // The panel's "not logged in" answer: 401, or 403 carrying the panels'
    // not-logged-in message (every dialect answers so). Other 403s, such as a
    // blocked address, are not.
    static bool isUnauthenticated(const HttpResponse &response);

    // Returns at once; may start a silent re-login in the background.
    void onTokenInvalid();
    bool reloginInProgress() const;
    // Forgets the session's panel address (and the address service's), so
    // that the next request chooses one afresh.
    void resetBaseUrl();
    // Returns once no silent re-login runs (at once when none does), so a
    // request goes out with the token the re-login stored, not an empty one.
    QCoro::Task<> waitForRelogin();
    // Runs the silent re-login now (what onTokenInvalid starts).
    QCoro::Task<> silentRelogin();
    QCoro::Task<> invalidateSession();

    // Forgets the token and the signed-in e-mail.
    QCoro::Task<> clearSession();
    // The logout's part here: the session, the subscription cache, and the
    // signed-out announcement on the bus.
    QCoro::Task<> logout();

    // The user record ("/api/v1/user/info"), the cached copy unless forced;
    // nothing on any failure.
    QCoro::Task<std::optional<json>> fetchUserInfo(bool forceRefresh = false);
    // The subscription record ("/api/v1/user/getSubscribe"), reused for 30 s;
    // nothing on any failure (the cache stays as it was).
    QCoro::Task<std::optional<json>> fetchSubscription();
    void clearSubscriptionCache();

    // The subscribe URL to import, pointed at the panel address in use: the
    // panel's answer, else the last one it gave; nothing when neither.
    QCoro::Task<std::optional<QString>> getSubscribeUrl();
    // The record's "subscribe_url"; nothing when absent, empty or failed.
    QCoro::Task<std::optional<QString>> fetchSubscribeUrl();
    // The URL with its scheme, host and port those of the current panel
    // address (path, query and the rest kept); unchanged when already there
    // or when anything fails.
    QCoro::Task<QString> rewriteSubscribeHost(QString url);
    static QString rewriteSubscribeHost(const QString &url, const QString &baseUrl);
    // Forgets the cached subscribe URL and the subscription cache.
    QCoro::Task<> clearSubscribeUrlCache();

    // Redeems a gift card in the dialect of the panel; nothing when there is
    // no answer to judge. The code never reaches a log.
    QCoro::Task<std::optional<GiftCardAnswer>> redeemGiftCard(QString code);

private:
    struct State;
    void checkAnswer(const PanelCall &call, const HttpResult &result);
    std::shared_ptr<State> d_;
};

} // namespace kerravo
