#pragma once

// The signed-in user's panel client: the session token, login with address
// fall-back, and the road from a refused token to a silent re-login or a
// forced logout.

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
    };

    explicit AuthService(Options options);
    ~AuthService();
    AuthService(const AuthService &) = delete;
    AuthService &operator=(const AuthService &) = delete;

    // The main client: base address, token, and the unauthenticated check.
    PanelClient &client();
    // Sends through the main client; an unauthenticated answer (or error) on
    // any path but login and register starts the token-invalid road.
    QCoro::Task<HttpResult> send(PanelCall call);

    QCoro::Task<std::optional<QString>> getToken();
    QCoro::Task<> saveToken(QString token);
    void saveUserEmail(const QString &email);
    // The token as last read or written (what requests carry).
    std::optional<QString> cachedToken() const;

    QCoro::Task<LoginAttempt> login(PanelClient &client, QString email, QString password);
    QCoro::Task<AuthResult> loginWithFallback(QString email, QString password);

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
    // Runs the silent re-login now (what onTokenInvalid starts).
    QCoro::Task<> silentRelogin();
    QCoro::Task<> invalidateSession();

    // Forgets the token and the signed-in e-mail (the logout's part here).
    QCoro::Task<> clearSession();

private:
    struct State;
    void checkAnswer(const PanelCall &call, const HttpResult &result);
    std::shared_ptr<State> d_;
};

} // namespace kerravo
