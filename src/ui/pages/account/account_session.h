#pragma once

// The sign-in state the account pages read and drive: whether a session
// exists, the user and subscription records, and the outcome of each session
// operation. Every operation (login, registration, e-mail code, password
// reset) gets its own sequence number and leaves its own result, so a page
// reacts only to what it started and never to another flow's text.
//
// The operations run on the authentication service through `AccountBackend`;
// the application's backend is wired in account_backend.cpp.

#include "models/enums.h"
#include "models/json.h"
#include "runtime/clock.h"
#include "runtime/lifetime.h"
#include "services/auth/auth_service.h"

#include <QObject>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace kerravo {

enum class AccountOperation { none, login, registerAccount, sendEmailCode, resetPassword };

struct OperationResult {
    quint64 seq = 0;
    AccountOperation operation = AccountOperation::none;
    bool success = false;
    QString message;
    json details; // may hold "tech_details"
    bool operator==(const OperationResult &) const = default;
};

struct SignInState {
    bool isLoading = false;
    bool isLoggedIn = false;
    json userInfo;         // null: none
    json subscriptionInfo; // null: none
    SubscriptionStatus subscriptionStatus = SubscriptionStatus::none;
    // The latest finished operation.
    OperationResult lastResult;
    bool isSyncing = false;
    std::optional<QString> syncMessage;
    bool syncFailed = false;
    bool operator==(const SignInState &) const = default;
};

// What the session needs of the panel and the rest of the application.
struct AccountBackend {
    std::function<QCoro::Task<AuthResult>(QString email, QString password)> login;
    std::function<QCoro::Task<AuthResult>(QString email, QString password, QString emailCode,
                                          QString inviteCode)>
        registerAccount;
    std::function<QCoro::Task<AuthResult>(QString email)> sendEmailVerify;
    std::function<QCoro::Task<AuthResult>(QString email, QString password, QString emailCode)> resetPassword;
    // The panel's "data" of user/info and user/getSubscribe; nothing on failure.
    std::function<QCoro::Task<std::optional<json>>()> fetchUserInfo;
    std::function<QCoro::Task<std::optional<json>>()> fetchSubscription;
    std::function<QCoro::Task<std::optional<json>>()> fetchTrafficLog;
    // Ends the session on the service side (token, stored e-mail, caches).
    std::function<QCoro::Task<>()> logout;
    std::function<bool()> isOffline;
    // A session began (the subscription import hangs here).
    std::function<void(SubscriptionStatus)> onSignedIn;
    // Every change of the signed-in flag (the shell's session state).
    std::function<void(bool)> onLoggedInChanged;
    Clock *clock = nullptr;
};

class EventBus;
class PreferencesStore;

// The session's operations on an authentication service; the logout also
// forgets the cached panel data in `store` and announces the sign-out on
// `bus` (nullptr: the process-wide one).
AccountBackend panelAccountBackend(AuthService &auth, PreferencesStore *store, EventBus *bus = nullptr);

class AccountSession : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 fetchLimitMs = 10'000;
    static constexpr qint64 trafficCacheMs = 24LL * 3600 * 1000;

    explicit AccountSession(AccountBackend backend, QObject *parent = nullptr);
    ~AccountSession() override;

    // The application's session (account_backend.cpp); a test may put its own
    // in place, and nullptr restores the application's.
    static AccountSession &application();
    static void setApplicationForTest(AccountSession *session);

    const SignInState &state() const { return state_; }

    QCoro::Task<OperationResult> login(QString email, QString password);
    QCoro::Task<OperationResult> registerAccount(QString email, QString password, QString emailCode,
                                                 QString inviteCode);
    QCoro::Task<OperationResult> sendEmailCode(QString email);
    QCoro::Task<OperationResult> resetPassword(QString email, QString emailCode, QString password);

    enum class RefreshOutcome { refreshed, noSession, offline, failed };
    QCoro::Task<RefreshOutcome> refreshUserData();
    // The traffic log, from a 24-hour memory copy unless forced; nothing
    // without a session or on failure.
    QCoro::Task<std::optional<json>> fetchTrafficLog(bool forceRefresh);
    QCoro::Task<> logout();
    // The session ended elsewhere (a refused token): back to signed out.
    void endSessionLocally();

    // The session a test put in place, if any.
    static AccountSession *testInstance();

signals:
    void stateChanged(const kerravo::SignInState &previous, const kerravo::SignInState &next);

private:
    Clock &clock() const { return backend_.clock ? *backend_.clock : Clock::instance(); }
    void change(const std::function<void(SignInState &)> &edit);
    OperationResult finish(AccountOperation op, quint64 seq, const AuthResult &result);
    QCoro::Task<std::optional<json>> limited(std::function<QCoro::Task<std::optional<json>>()> fetch,
                                             QString timeoutLog);

    AccountBackend backend_;
    SignInState state_;
    quint64 nextSeq_ = 1;
    std::optional<json> trafficCache_;
    qint64 trafficCachedAtMs_ = 0;
    Lifetime lifetime_;
};

} // namespace kerravo
