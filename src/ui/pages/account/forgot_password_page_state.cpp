/*
 * Runs the password reset as detached coroutines: a request checks the form, awaits the session,
 * reports the outcome and then moves the page's flags. A code that was sent switches to reset mode
 * and starts the countdown, which holds back another code; an accepted reset sets a success flag
 * and, after a pause, emits the signal back to login. The coroutines take an alive token before
 * their first wait and test it before touching members again, since the page may be gone by then.
 */
#include "ui/pages/account/forgot_password_page_state.h"

#include "l10n/app_messages.h"
#include "ui/pages/account/account_rules.h"
#include "ui/pages/account/account_snacks.h"

namespace kerravo {

ForgotPasswordPageState::ForgotPasswordPageState(QObject *parent)
    : ForgotPasswordPageState(AccountPageServices::current().sessionRef(), AccountPageServices::current(),
                              AccountPageServices::current().clockRef(), parent) {}

ForgotPasswordPageState::ForgotPasswordPageState(AccountSession &session, AccountServices &services,
                                                 Clock &clock, QObject *parent)
    : PageState(parent), session_(session), services_(services), clock_(clock), countdownTimer_(&clock) {}

ForgotPasswordPageState::~ForgotPasswordPageState() {
    // Has to run while this class's onDispose() can still be dispatched to; in the base destructor
    // the override is gone. Disconnecting twice does no harm: Qt returns false for a connection
    // already cut.
    dispose();
    QObject::disconnect(sessionConnection_);
}

void ForgotPasswordPageState::onSetUp() {
    // busy() reads the session directly, so the page has to publish again whenever the session's
    // state moves.
    sessionConnection_ =
        connect(&session_, &AccountSession::stateChanged, this, [this] { publishChanges(); });
}

void ForgotPasswordPageState::onDispose() {
    QObject::disconnect(sessionConnection_);
    countdownTimer_.stop();
}

void ForgotPasswordPageState::setForm(const QString &email, const QString &newPassword, const QString &code) {
    // All three fields are replaced before one publish; a call with only the e-mail therefore
    // empties the password and the code.
    email_ = email;
    newPassword_ = newPassword;
    code_ = code;
    publishChanges();
}

QString ForgotPasswordPageState::codeButtonText() const {
    if (countdown_ > 0)
        return appMessages().forgotPasswordRetryIn(QString::number(countdown_));
    return appMessages().forgotPasswordGetCode();
}

void ForgotPasswordPageState::toggleObscurePassword() {
    obscurePassword_ = !obscurePassword_;
    publishChanges();
}

std::optional<QString> ForgotPasswordPageState::checkedEmail() {
    const QString email = email_.trimmed();
    if (email.isEmpty()) {
        postSnack(account::errorSnack(appMessages().forgotPasswordEmailRequired()));
        return std::nullopt;
    }
    if (!account::isPlausibleEmail(email)) {
        postSnack(account::errorSnack(appMessages().forgotPasswordEmailInvalid()));
        return std::nullopt;
    }
    return email;
}

void ForgotPasswordPageState::showResult(const OperationResult &result) {
    // The panel's words say how its message reads; the same message twice is
    // shown once, and the registration's is not this page's.
    const QString &message = result.message;
    // Only the directly preceding message counts: A, A gives one snack, while A, B, A gives three.
    // The text is recorded before the registration test, so a hidden message counts too.
    if (message.isEmpty() || message == lastMessage_)
        return;
    lastMessage_ = message;
    if (message.contains(QStringLiteral("注册成功")))
        return;
    // The wording picks the colour here, not result.success; the callers use success for the flow.
    postSnack(account::classifyPanelMessage(message) ? account::successSnack(message)
                                                     : account::errorSnack(message));
}

void ForgotPasswordPageState::startCountdown() {
    countdown_ = countdownSeconds;
    publishChanges();
    // From 60 each tick takes one off. The tick that finds 0 stops the timer, but the resend gate
    // is already open once 0 is reached.
    countdownTimer_.startRepeating(Clock::Duration(1000), [this] {
        if (closed() || countdown_ < 1) {
            countdownTimer_.stop();
            return;
        }
        --countdown_;
        publishChanges();
    });
}

void ForgotPasswordPageState::sendResetCode() {
    sendResetCodeTask();
}

QCoro::Task<> ForgotPasswordPageState::sendResetCodeTask() {
    const AliveToken alive = aliveToken();
    if (session_.state().isLoading)
        co_return;
    const std::optional<QString> email = checkedEmail();
    if (!email)
        co_return;
    log(QStringLiteral("[FORGOT_PASSWORD] 🚀 开始发送验证码邮件..."));
    const OperationResult result = co_await session_.sendEmailCode(*email);
    if (!stillAlive(alive))
        co_return;
    log(QStringLiteral("[FORGOT_PASSWORD] 📬 发送结果: success=%1").arg(result.success ? "true" : "false"));
    showResult(result);
    if (!result.success) {
        log(QStringLiteral("[FORGOT_PASSWORD] ❌ 邮件发送失败"));
        co_return;
    }
    log(QStringLiteral("[FORGOT_PASSWORD] ✅ 邮件发送成功，立即切换到重置密码模式"));
    // Set ahead of startCountdown(), whose publish carries both the mode and the 60.
    isResetMode_ = true;
    startCountdown();
    log(QStringLiteral("[FORGOT_PASSWORD] 🔄 UI状态已切换到重置密码模式"));
    log(QStringLiteral("[FORGOT_PASSWORD] ⏱️ 倒计时已启动（60秒）"));
}

void ForgotPasswordPageState::resendCode() {
    resendCodeTask();
}

QCoro::Task<> ForgotPasswordPageState::resendCodeTask() {
    const AliveToken alive = aliveToken();
    // A failed send leaves the countdown at 0, so another try is possible at once.
    if (countdown_ > 0)
        co_return;
    const std::optional<QString> email = checkedEmail();
    if (!email)
        co_return;
    const OperationResult result = co_await session_.sendEmailCode(*email);
    if (!stillAlive(alive))
        co_return;
    showResult(result);
    if (result.success)
        startCountdown();
}

void ForgotPasswordPageState::resetPassword() {
    resetPasswordTask();
}

QCoro::Task<> ForgotPasswordPageState::resetPasswordTask() {
    const AliveToken alive = aliveToken();
    const AppMessages &m = appMessages();
    const bool loading = session_.state().isLoading;
    if (loading || isResetSuccess_) {
        log(QStringLiteral(
                "[FORGOT_PASSWORD] ⚠️ 重置密码请求被阻止：isLoading=%1, isResetSuccess=%2")
                .arg(loading ? "true" : "false", isResetSuccess_ ? "true" : "false"));
        co_return;
    }
    const QString email = email_.trimmed();
    const QString code = code_.trimmed();
    QString problem;
    // Only the first failing check is shown, so the order decides: a malformed address with the
    // password "abc" reports the short password. The length counts UTF-16 units of the untrimmed
    // password: 7 are refused, 8 pass.
    if (email.isEmpty())
        problem = m.forgotPasswordEmailRequired();
    else if (newPassword_.isEmpty())
        problem = m.forgotPasswordNewPasswordRequired();
    else if (newPassword_.size() < 8)
        problem = m.forgotPasswordPasswordTooShort();
    else if (!account::isPlausibleEmail(email))
        problem = m.forgotPasswordEmailInvalid();
    if (!problem.isEmpty()) {
        postSnack(account::errorSnack(problem));
        co_return;
    }
    const OperationResult result = co_await session_.resetPassword(email, code, newPassword_);
    if (!stillAlive(alive))
        co_return;
    showResult(result);
    // Only a reset the panel accepted leads back to the login page.
    if (!result.success)
        co_return;
    log(QStringLiteral("[FORGOT_PASSWORD] ✅ 密码重置成功，准备跳转到登录页面"));
    // Nothing here sets this back to false, so a second reset is refused at the top during the
    // wait for the login page.
    isResetSuccess_ = true;
    publishChanges();
    backToLoginLater();
}

QCoro::Task<> ForgotPasswordPageState::backToLoginLater() {
    const AliveToken alive = aliveToken();
    co_await clock_.sleep(Clock::Duration(backToLoginDelayMs));
    if (!stillAlive(alive) || closed())
        co_return;
    log(QStringLiteral("[FORGOT_PASSWORD] 🔄 正在跳转到登录页面..."));
    emit backToLogin();
}

void ForgotPasswordPageState::log(const QString &line) const {
    logThrough(services_.log, line);
}

} // namespace kerravo
