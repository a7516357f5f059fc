/*
 * Exposes a registration form to QML as bindable properties, invokable actions and change signals.
 * The five text inputs are plain members that QML writes directly, while the switches, the chosen
 * suffix, the countdown and the error texts are read through getters that have their own notify
 * signals. The button state and the busy flag are worked out from other state on reading, so their
 * signals have to follow changes of that state. The work that waits on something is declared as
 * coroutines, beside void entry points that QML can call. Session, services and clock come in by
 * reference and are shared with the rest of the program.
 */
#pragma once

// The registration page: the panel's rules read from its guest configuration
// (mail domains, e-mail code, invitation code, terms), the form and its
// checks, the e-mail code with its 60-second countdown, and the registration
// that leads home once the new account is signed in. Every result shown is
// the one of the request this page made.

#include "runtime/clock.h"
#include "ui/pages/account/account_services.h"
#include "ui/pages/account/account_session.h"
#include "ui/widgets/page_state.h"

#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace kerravo {

class RegisterPageState : public PageState {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QString localPart MEMBER localPart_ NOTIFY localPartChanged)
    Q_PROPERTY(QString password MEMBER password_ NOTIFY passwordChanged)
    Q_PROPERTY(QString confirmPassword MEMBER confirmPassword_ NOTIFY confirmPasswordChanged)
    Q_PROPERTY(QString inviteCode MEMBER inviteCode_ NOTIFY inviteCodeChanged)
    Q_PROPERTY(QString emailCode MEMBER emailCode_ NOTIFY emailCodeChanged)
    Q_PROPERTY(bool obscurePassword READ obscurePassword NOTIFY obscurePasswordChanged)
    Q_PROPERTY(bool obscureConfirmPassword READ obscureConfirmPassword NOTIFY obscureConfirmPasswordChanged)
    Q_PROPERTY(bool agreedToTerms READ agreedToTerms WRITE setAgreedToTerms NOTIFY agreedToTermsChanged)
    Q_PROPERTY(QString selectedEmailSuffix READ selectedEmailSuffix WRITE selectSuffix NOTIFY
                   selectedEmailSuffixChanged)
    Q_PROPERTY(QStringList emailSuffixes READ emailSuffixes NOTIFY emailSuffixesChanged)
    // The panel restricts no domains: the address is typed whole.
    Q_PROPERTY(bool isEmailCodeRequired READ isEmailCodeRequired NOTIFY isEmailCodeRequiredChanged)
    Q_PROPERTY(bool isInviteCodeRequired READ isInviteCodeRequired NOTIFY isInviteCodeRequiredChanged)
    Q_PROPERTY(bool isLoadingSuffixes READ isLoadingSuffixes NOTIFY isLoadingSuffixesChanged)
    Q_PROPERTY(int countdown READ countdown NOTIFY countdownChanged)
    Q_PROPERTY(bool isSendingCode READ isSendingCode NOTIFY isSendingCodeChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString codeButtonText READ codeButtonText NOTIFY codeButtonTextChanged)
    Q_PROPERTY(bool codeButtonEnabled READ codeButtonEnabled NOTIFY codeButtonEnabledChanged)
    Q_PROPERTY(QString localPartError READ localPartError NOTIFY localPartErrorChanged)
    Q_PROPERTY(QString suffixError READ suffixError NOTIFY suffixErrorChanged)
    Q_PROPERTY(QString passwordError READ passwordError NOTIFY passwordErrorChanged)
    Q_PROPERTY(QString confirmPasswordError READ confirmPasswordError NOTIFY confirmPasswordErrorChanged)
    Q_PROPERTY(QString inviteCodeError READ inviteCodeError NOTIFY inviteCodeErrorChanged)
    Q_PROPERTY(QString emailCodeError READ emailCodeError NOTIFY emailCodeErrorChanged)

public:
    static constexpr int countdownSeconds = 60;

    // The form QML uses to create the page, since a QML element is built without arguments; the
    // other constructor takes the collaborators explicitly, so they can be replaced.
    explicit RegisterPageState(QObject *parent = nullptr);
    // The three references are kept and not owned, so session, services and clock must outlive
    // this object.
    RegisterPageState(AccountSession &session, AccountServices &services, Clock &clock,
                      QObject *parent = nullptr);
    ~RegisterPageState() override;

    bool obscurePassword() const { return obscurePassword_; }
    bool obscureConfirmPassword() const { return obscureConfirmPassword_; }
    bool agreedToTerms() const { return agreedToTerms_; }
    void setAgreedToTerms(bool agreed);
    QString selectedEmailSuffix() const { return selectedEmailSuffix_; }
    void selectSuffix(const QString &suffix);
    QStringList emailSuffixes() const { return emailSuffixes_; }
    // The address the form sends.
    QString emailAddress() const;
    bool isEmailCodeRequired() const { return isEmailCodeRequired_; }
    bool isInviteCodeRequired() const { return isInviteCodeRequired_; }
    bool isLoadingSuffixes() const { return isLoadingSuffixes_; }
    // Has no property of its own, so QML cannot bind to it; no value means that no terms address
    // is known.
    std::optional<QString> termsUrl() const { return termsUrl_; }
    int countdown() const { return countdown_; }
    bool isSendingCode() const { return isSendingCode_; }
    // Read from the session on each call and not stored here, so a binding updates only if
    // busyChanged is emitted when the session's loading state changes.
    bool busy() const { return session_.state().isLoading; }
    QString codeButtonText() const;
    // Both conditions must hold: with countdown 1 the button is off even when nothing is being
    // sent, and with countdown 0 it stays off while a request runs. A change of either value
    // therefore also concerns codeButtonEnabledChanged.
    bool codeButtonEnabled() const { return countdown_ == 0 && !isSendingCode_; }
    QString localPartError() const { return errors_.localPart; }
    QString suffixError() const { return errors_.suffix; }
    QString passwordError() const { return errors_.password; }
    QString confirmPasswordError() const { return errors_.confirmPassword; }
    QString inviteCodeError() const { return errors_.inviteCode; }
    QString emailCodeError() const { return errors_.emailCode; }

    // Form input from C++ (tests); QML writes the properties.
    void setForm(const QString &localPart, const QString &password, const QString &confirmPassword,
                 const QString &inviteCode = {}, const QString &emailCode = {});

    Q_INVOKABLE void submit();
    Q_INVOKABLE void sendEmailCode();
    // Goes through the setter, so a tap and a property write take the same path.
    Q_INVOKABLE void toggleAgreed() { setAgreedToTerms(!agreedToTerms_); }
    Q_INVOKABLE void togglePasswordObscure();
    Q_INVOKABLE void toggleConfirmObscure();
    // "user_agreement" or "privacy_policy".
    Q_INVOKABLE void openAgreement(const QString &kind);

    // These tasks can be awaited from C++. A QCoro task starts running when called, and dropping
    // the returned object does not cancel it, so a coroutine may still be suspended when the page
    // goes away.
    QCoro::Task<> loadRegisterConfig();
    QCoro::Task<> submitTask();
    QCoro::Task<> sendEmailCodeTask();

signals:
    void localPartChanged();
    void passwordChanged();
    void confirmPasswordChanged();
    void inviteCodeChanged();
    void emailCodeChanged();
    void obscurePasswordChanged();
    void obscureConfirmPasswordChanged();
    void agreedToTermsChanged();
    void selectedEmailSuffixChanged();
    void emailSuffixesChanged();
    void isEmailCodeRequiredChanged();
    void isInviteCodeRequiredChanged();
    void isLoadingSuffixesChanged();
    void countdownChanged();
    void isSendingCodeChanged();
    void busyChanged();
    void codeButtonTextChanged();
    void codeButtonEnabledChanged();
    void localPartErrorChanged();
    void suffixErrorChanged();
    void passwordErrorChanged();
    void confirmPasswordErrorChanged();
    void inviteCodeErrorChanged();
    void emailCodeErrorChanged();
    // Carries no destination: the navigation itself is left to whoever is connected to the signal.
    void goHome();

protected:
    void onSetUp() override;
    void onDispose() override;

private:
    void log(const QString &line) const;
    void startCodeCountdown();
    QCoro::Task<> goHomeLater(qint64 ms);

    AccountSession &session_;
    AccountServices &services_;
    Clock &clock_;
    // The five MEMBER properties have no setter. A write from QML stores the value and emits the
    // notify signal if it differs, but an assignment to the field from C++ emits nothing by
    // itself.
    QString localPart_;
    QString password_;
    QString confirmPassword_;
    QString inviteCode_;
    QString emailCode_;
    bool obscurePassword_ = true;
    bool obscureConfirmPassword_ = true;
    bool agreedToTerms_ = false;
    QString selectedEmailSuffix_;
    // Both requirements start as false, so a binding read before the configuration arrives sees
    // neither code as required.
    bool isEmailCodeRequired_ = false;
    bool isInviteCodeRequired_ = false;
    // Starts as true, so the first binding already sees the loading state and not an empty suffix
    // list that looks final.
    bool isLoadingSuffixes_ = true;
    std::optional<QString> termsUrl_;
    // Zero means that no wait is running; together with isSendingCode_ being false, this leaves
    // the code button enabled on a new page.
    int countdown_ = 0;
    bool isSendingCode_ = false;
    QStringList emailSuffixes_;
    // One struct backs the six error getters, so replacing it can change six properties at once,
    // and each has its own signal to emit.
    account::RegisterFieldErrors errors_;
    ClockTimer countdownTimer_;
    // Destroying this handle does not break the connection; that takes an explicit disconnect or
    // the end of the sender or receiver.
    QMetaObject::Connection sessionConnection_;
};

} // namespace kerravo
