#pragma once

// The password reset page: the e-mail code request (send mode), then the new
// password with the code and a 60-second countdown for another code (reset
// mode), and the way back to the login page after a reset. What the page
// shows follows each request's own outcome.

#include "runtime/clock.h"
#include "ui/pages/account/account_services.h"
#include "ui/pages/account/account_session.h"
#include "ui/widgets/page_state.h"

#include <QtQml/qqmlregistration.h>

namespace kerravo {

class ForgotPasswordPageState : public PageState {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QString email MEMBER email_ NOTIFY emailChanged)
    Q_PROPERTY(QString newPassword MEMBER newPassword_ NOTIFY newPasswordChanged)
    Q_PROPERTY(QString code MEMBER code_ NOTIFY codeChanged)
    Q_PROPERTY(bool obscurePassword READ obscurePassword NOTIFY obscurePasswordChanged)
    Q_PROPERTY(bool isResetMode READ isResetMode NOTIFY isResetModeChanged)
    Q_PROPERTY(bool isResetSuccess READ isResetSuccess NOTIFY isResetSuccessChanged)
    Q_PROPERTY(int countdown READ countdown NOTIFY countdownChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString codeButtonText READ codeButtonText NOTIFY codeButtonTextChanged)

public:
    static constexpr int countdownSeconds = 60;
    static constexpr qint64 backToLoginDelayMs = 1500;

    explicit ForgotPasswordPageState(QObject *parent = nullptr);
    ForgotPasswordPageState(AccountSession &session, AccountServices &services, Clock &clock,
                            QObject *parent = nullptr);
    ~ForgotPasswordPageState() override;

    bool obscurePassword() const { return obscurePassword_; }
    bool isResetMode() const { return isResetMode_; }
    bool isResetSuccess() const { return isResetSuccess_; }
    int countdown() const { return countdown_; }
    bool busy() const { return session_.state().isLoading; }
    QString codeButtonText() const;

    void setForm(const QString &email, const QString &newPassword = {}, const QString &code = {});

    Q_INVOKABLE void sendResetCode();
    Q_INVOKABLE void resendCode();
    Q_INVOKABLE void resetPassword();
    Q_INVOKABLE void toggleObscurePassword();

    QCoro::Task<> sendResetCodeTask();
    QCoro::Task<> resendCodeTask();
    QCoro::Task<> resetPasswordTask();

signals:
    void emailChanged();
    void newPasswordChanged();
    void codeChanged();
    void obscurePasswordChanged();
    void isResetModeChanged();
    void isResetSuccessChanged();
    void countdownChanged();
    void busyChanged();
    void codeButtonTextChanged();
    void backToLogin();

protected:
    void onSetUp() override;
    void onDispose() override;

private:
    void log(const QString &line) const;
    // The trimmed e-mail when it passes the checks; else the error is shown.
    std::optional<QString> checkedEmail();
    void startCountdown();
    void showResult(const OperationResult &result);
    QCoro::Task<> backToLoginLater();

    AccountSession &session_;
    AccountServices &services_;
    Clock &clock_;
    QString email_;
    QString newPassword_;
    QString code_;
    // The last panel message shown.
    QString lastMessage_;
    bool obscurePassword_ = true;
    bool isResetMode_ = false;
    bool isResetSuccess_ = false;
    int countdown_ = 0;
    ClockTimer countdownTimer_;
    QMetaObject::Connection sessionConnection_;
};

} // namespace kerravo
