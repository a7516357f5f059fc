#pragma once

// The account pages' view of the sign-in: the sign-in holder's state
// (AuthNotifier: whether a session exists, the records, the import's
// progress), and what is the pages' own, the outcome of each operation they
// start. Every operation (login, registration, e-mail code, password reset)
// gets its own sequence number and leaves its own result, so a page reacts
// only to what it started and never to another flow's text.
//
// The operations run on the holder and the authentication service through
// `AccountBackend`; the application's is wired in account_services.cpp.

#include "models/enums.h"
#include "models/json.h"
#include "runtime/clock.h"
#include "runtime/lifetime.h"
#include "services/auth/auth_service.h"
#include "services/auth/auth_state.h"
#include "services/panel/panel_result.h"
#include "services/panel/traffic_log.h"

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

enum class RefreshOutcome { refreshed, noSession, offline, failed };

// What the pages' session needs of the sign-in holder and the panel.
struct AccountBackend {
    // The holder's state: told once at once, then on every change, until
    // the returned function is called.
    std::function<std::function<void()>(std::function<void(const AuthState &)>)> listen;
    // The holder's login and registration; the message is the one the
    // holder left for the user (the refusal, or the registration's outcome).
    std::function<QCoro::Task<AuthResult>(QString email, QString password)> login;
    std::function<QCoro::Task<AuthResult>(QString email, QString password, QString emailCode,
                                          QString inviteCode)>
        registerAccount;
    std::function<QCoro::Task<AuthResult>(QString email)> sendEmailVerify;
    std::function<QCoro::Task<AuthResult>(QString email, QString password, QString emailCode)> resetPassword;
    // The holder's forced refresh of the user and subscription records.
    std::function<QCoro::Task<RefreshOutcome>()> refreshUserData;
    // The day records, from the traffic cache unless forced, or the refusal.
    std::function<QCoro::Task<PanelResult<TrafficLog>>(bool forceRefresh)> fetchTrafficLog;
    // The holder's logout (session, caches, proxy, profiles).
    std::function<QCoro::Task<>()> logout;
};

class AuthNotifier;
class UserInfoService;

// The session's operations on the sign-in holder, its authentication service
// and the user-record service (the traffic log).
AccountBackend holderAccountBackend(AuthNotifier &notifier, AuthService &auth, UserInfoService &userInfo);

class AccountSession : public QObject {
    Q_OBJECT

public:
    using RefreshOutcome = kerravo::RefreshOutcome;

    explicit AccountSession(AccountBackend backend, QObject *parent = nullptr);
    ~AccountSession() override;

    const SignInState &state() const { return state_; }

    QCoro::Task<OperationResult> login(QString email, QString password);
    QCoro::Task<OperationResult> registerAccount(QString email, QString password, QString emailCode,
                                                 QString inviteCode);
    QCoro::Task<OperationResult> sendEmailCode(QString email);
    QCoro::Task<OperationResult> resetPassword(QString email, QString emailCode, QString password);

    QCoro::Task<RefreshOutcome> refreshUserData();
    // The traffic log (the cache's copy unless forced); nothing without a
    // session or on failure.
    QCoro::Task<PanelResult<TrafficLog>> fetchTrafficLog(bool forceRefresh);
    QCoro::Task<> logout();

signals:
    void stateChanged(const kerravo::SignInState &previous, const kerravo::SignInState &next);

private:
    void follow(const AuthState &holder);
    void change(const std::function<void(SignInState &)> &edit);
    OperationResult finish(AccountOperation op, quint64 seq, const AuthResult &result);
    // The holder's loading flag, or one of the pages' own operations running.
    void setLoading();

    AccountBackend backend_;
    SignInState state_;
    bool holderLoading_ = false;
    int ownRunning_ = 0;
    quint64 nextSeq_ = 1;
    std::function<void()> stopFollowing_;
    Lifetime lifetime_;
};

} // namespace kerravo
