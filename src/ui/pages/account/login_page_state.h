/*
 * Declares the state a QML login form binds to: properties over private fields, commands QML can
 * invoke, and signals that ask the surroundings to navigate. Two flags decide what the page
 * allows: isInitializing without an error means the start-up is running, isInitializing with an
 * error waits for a retry, and neither lets a submit through. The button's state and text are not
 * stored but worked out from the session on reading.
 */
#pragma once

// The login page: the start-up sequence that finds the panel and reads the
// slogan while a progress view covers the form, the form with its checks,
// the remembered login, and the move to the home page once a session begins.

#include "runtime/clock.h"
#include "ui/pages/account/account_services.h"
#include "ui/pages/account/account_session.h"
#include "ui/widgets/page_state.h"

#include <QtQml/qqmlregistration.h>

namespace kerravo {

class LoginPageState : public PageState {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY emailChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
    Q_PROPERTY(bool obscurePassword READ obscurePassword NOTIFY obscurePasswordChanged)
    Q_PROPERTY(bool rememberMe READ rememberMe NOTIFY rememberMeChanged)
    Q_PROPERTY(QString slogan READ slogan NOTIFY sloganChanged)
    Q_PROPERTY(bool isInitializing READ isInitializing NOTIFY isInitializingChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusMessageChanged)
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(bool hasError READ hasError NOTIFY hasErrorChanged)
    Q_PROPERTY(QString errorDetail READ errorDetail NOTIFY errorDetailChanged)
    Q_PROPERTY(bool canRetry READ canRetry NOTIFY canRetryChanged)
    Q_PROPERTY(QString emailError READ emailError NOTIFY emailErrorChanged)
    Q_PROPERTY(QString passwordError READ passwordError NOTIFY passwordErrorChanged)
    // "loading", "syncing" or "ready"; the button's text goes with it.
    Q_PROPERTY(QString buttonState READ buttonState NOTIFY buttonStateChanged)
    Q_PROPERTY(QString buttonText READ buttonText NOTIFY buttonTextChanged)

public:
    // For creation by QML, which needs a constructor without required arguments; the collaborators
    // come from AccountPageServices::current().
    explicit LoginPageState(QObject *parent = nullptr);
    // Keeps references only, so session, services and clock have to outlive the page.
    LoginPageState(AccountSession &session, AccountServices &services, Clock &clock,
                   QObject *parent = nullptr);
    ~LoginPageState() override;

    QString email() const { return email_; }
    void setEmail(const QString &text);
    QString password() const { return password_; }
    void setPassword(const QString &text);
    bool obscurePassword() const { return obscurePassword_; }
    bool rememberMe() const { return rememberMe_; }
    QString slogan() const { return slogan_.value_or(QString()); }
    bool isInitializing() const { return isInitializing_; }
    QString statusMessage() const { return statusMessage_; }
    double progress() const { return progress_; }
    bool hasError() const { return hasError_; }
    QString errorDetail() const { return errorDetail_.value_or(QString()); }
    bool canRetry() const { return canRetry_; }
    QString emailError() const { return emailError_; }
    QString passwordError() const { return passwordError_; }
    QString buttonState() const;
    QString buttonText() const;

    // Starts submitTask() and drops the task, so QML gets no result; failures arrive as snacks or
    // field messages.
    Q_INVOKABLE void submit();
    Q_INVOKABLE void toggleRememberMe(bool value);
    Q_INVOKABLE void toggleObscurePassword();
    Q_INVOKABLE void retryInit();
    Q_INVOKABLE void openSupportFromError();
    void copyErrorDetails();

    // The start-up sequence and the remembered login (started by set-up).
    QCoro::Task<> loadAppSlogan();
    QCoro::Task<> loadSavedCredentials();
    // The awaitable form of submit(), for a caller that must know when the attempt has ended.
    QCoro::Task<> submitTask();
    QCoro::Task<> saveRememberMe();

signals:
    void emailChanged();
    void passwordChanged();
    void obscurePasswordChanged();
    void rememberMeChanged();
    void sloganChanged();
    void isInitializingChanged();
    void statusMessageChanged();
    void progressChanged();
    void hasErrorChanged();
    void errorDetailChanged();
    void canRetryChanged();
    void emailErrorChanged();
    void passwordErrorChanged();
    void buttonStateChanged();
    void buttonTextChanged();
    void openRoute(const QString &route);
    void openSupport();
    void openWebsite();
    void goHome();

protected:
    void onSetUp() override;
    void onDispose() override;
    // A tap on a failure that has details copies them.
    void onSnackTapped() override;

private:
    void log(const QString &line) const;
    // The progress runs from 0 to 1. The defaults describe a step without trouble, so an error has
    // to pass its flags explicitly.
    void setInitProgress(const QString &status, double progress, bool hasError = false,
                         std::optional<QString> errorDetail = std::nullopt, bool canRetry = false);
    void applySlogan(const QString &slogan);
    void onSessionChanged(const SignInState &previous, const SignInState &next);
    void goHomeAfter(qint64 ms);
    QCoro::Task<> goHomeLater(qint64 ms);

    AccountSession &session_;
    AccountServices &services_;
    Clock &clock_;
    QString email_;
    QString password_;
    bool obscurePassword_ = true;
    // Unset until a slogan arrives that is neither empty nor the default.
    std::optional<QString> slogan_;
    // Starts false, but loadSavedCredentials() makes it true when no choice is stored.
    bool rememberMe_ = false;
    // Falls at the end of a start-up that succeeded; an error leaves it true.
    bool isInitializing_ = true;
    QString statusMessage_;
    double progress_ = 0;
    bool hasError_ = false;
    // submitTask() shows this text while hasError_ is set, or a general one when it is unset.
    std::optional<QString> errorDetail_;
    bool canRetry_ = false;
    // Empty means no message; a submit goes no further when its checks fill this or
    // passwordError_.
    QString emailError_;
    QString passwordError_;
    // The failed login whose details a tap on its toast copies.
    std::optional<OperationResult> shownError_;
    // Kept so that closing can cut the session's signal; a closed page that still exists would
    // otherwise go on being called.
    QMetaObject::Connection sessionConnection_;
};

} // namespace kerravo
