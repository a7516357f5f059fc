/*
 * Runs the registration form: it keeps the typed fields, loads what the panel demands, sends the
 * email code with a countdown, and creates the account. loadRegisterConfig() supplies the suffix
 * list and the two switches that make the invite and email codes mandatory. submitTask() validates
 * against those switches and can turn them on itself when a refusal from the panel shows that a
 * code is needed. Both the code request and the registration build their address with
 * emailAddress() and go through the session. After a registration that also signed in, the
 * dashboard is shown and goHome follows shortly after.
 */
#include "ui/pages/account/register_page_state.h"

#include "l10n/app_messages.h"
#include "ui/pages/account/account_rules.h"
#include "ui/pages/account/account_snacks.h"
#include "ui/widgets/web_address.h"

namespace kerravo {

namespace {

// One matching word is enough, and case counts: "invalid code" matches through "code". The Chinese
// word is a UTF-8 literal, hence the conversion with fromUtf8().
bool namesEmailCode(const QString &message) {
    // not a catalogue text: words the panel's messages are matched against
    for (const char *word : {"验证码", "verify", "code", "email_code"})
        if (message.contains(QString::fromUtf8(word)))
            return true;
    return false;
}

// Needs both the invite code's name and a word for mandatory. "邀请码必须填写" matches, while "邀请码无效"
// does not, so a merely wrong code does not make the field required.
bool requiresInviteCode(const QString &message) {
    // not a catalogue text: words the panel's messages are matched against
    if (!message.contains(QStringLiteral("邀请码")))
        return false;
    // not a catalogue text: words the panel's messages are matched against
    for (const char *word : {"必填", "必须", "required"})
        if (message.contains(QString::fromUtf8(word)))
            return true;
    return false;
}

} // namespace

RegisterPageState::RegisterPageState(QObject *parent)
    : RegisterPageState(AccountPageServices::current().sessionRef(), AccountPageServices::current(),
                        AccountPageServices::current().clockRef(), parent) {}

// The countdown timer runs on the same clock that goHomeLater() sleeps on.
RegisterPageState::RegisterPageState(AccountSession &session, AccountServices &services, Clock &clock,
                                     QObject *parent)
    : PageState(parent), session_(session), services_(services), clock_(clock), countdownTimer_(&clock) {}

RegisterPageState::~RegisterPageState() {
    dispose();
    QObject::disconnect(sessionConnection_);
}

void RegisterPageState::onSetUp() {
    // The button follows every session operation, also one started elsewhere.
    sessionConnection_ =
        connect(&session_, &AccountSession::stateChanged, this, [this] { publishChanges(); });
    loadRegisterConfig();
}

// The timer's callback uses this page, so it has to stop along with the session connection.
void RegisterPageState::onDispose() {
    QObject::disconnect(sessionConnection_);
    countdownTimer_.stop();
}

// Replaces all fields at once and keeps them as typed. Trimming happens where a value is used, and
// the password is passed on untrimmed, since spaces may be part of it.
void RegisterPageState::setForm(const QString &localPart, const QString &password,
                                const QString &confirmPassword, const QString &inviteCode,
                                const QString &emailCode) {
    localPart_ = localPart;
    password_ = password;
    confirmPassword_ = confirmPassword;
    inviteCode_ = inviteCode;
    emailCode_ = emailCode;
    publishChanges();
}

void RegisterPageState::setAgreedToTerms(bool agreed) {
    if (agreedToTerms_ == agreed)
        return;
    agreedToTerms_ = agreed;
    publishChanges();
}

// Accepts only a suffix from the loaded list, so before the list arrives, or when it is empty, a
// call changes nothing.
void RegisterPageState::selectSuffix(const QString &suffix) {
    if (suffix.isEmpty() || suffix == selectedEmailSuffix_ || !emailSuffixes_.contains(suffix))
        return;
    selectedEmailSuffix_ = suffix;
    publishChanges();
}

void RegisterPageState::togglePasswordObscure() {
    obscurePassword_ = !obscurePassword_;
    publishChanges();
}

void RegisterPageState::toggleConfirmObscure() {
    obscureConfirmPassword_ = !obscureConfirmPassword_;
    publishChanges();
}

// The countdown is tested first, so a number of seconds left wins over the sending text.
QString RegisterPageState::codeButtonText() const {
    if (countdown_ > 0)
        return appMessages().codeCountdown(QString::number(countdown_));
    if (isSendingCode_)
        return appMessages().registerSending();
    return appMessages().registerGetCode();
}

QCoro::Task<> RegisterPageState::loadRegisterConfig() {
    const AliveToken alive = aliveToken();
    const account::RegisterConfig read = co_await services_.fetchRegisterConfig();
    if (!stillAlive(alive))
        co_return;
    // The switches only ever turn on while the page is open.
    isEmailCodeRequired_ = isEmailCodeRequired_ || read.emailCodeRequired;
    // A refused registration may have turned a switch on before this answer arrives. Plain
    // assignment would turn it off again, and the field would stop being required.
    isInviteCodeRequired_ = isInviteCodeRequired_ || read.inviteCodeRequired;
    termsUrl_ = read.termsUrl;
    emailSuffixes_ = read.suffixes;
    // value(0) gives an empty string for an empty list, where indexing would be out of range.
    // sendEmailCodeTask() checks for that empty suffix.
    selectedEmailSuffix_ = emailSuffixes_.value(0);
    isLoadingSuffixes_ = false;
    publishChanges();
}

void RegisterPageState::openAgreement(const QString &kind) {
    const AppMessages &m = appMessages();
    // Anything other than "user_agreement" is treated as the privacy policy.
    const bool user = kind == QLatin1String("user_agreement");
    // The name on its own (the link texts fit the sentence around them).
    const QString name = user ? m.userAgreementName() : m.privacyPolicyName();
    QString url;
    // The panel gives one address, for the terms; the privacy address is derived from it. Without
    // it both stay empty and end in the "not configured" message below.
    if (termsUrl_ && !termsUrl_->isEmpty())
        url = user ? *termsUrl_ : account::privacyPolicyUrl(*termsUrl_);
    if (url.isEmpty()) {
        postSnack(account::errorSnack(m.notConfigured(name)));
        return;
    }
    // Only a web address with a host goes to the browser.
    if (!isOpenableWebUrl(url) || !services_.openUrl(url)) {
        log(QStringLiteral("[REGISTER] 打开URL失败: %1").arg(name));
        postSnack(account::errorSnack(m.cannotOpenName(name)));
    }
}

QString RegisterPageState::emailAddress() const {
    const QString local = localPart_.trimmed();
    return local + QLatin1Char('@') + selectedEmailSuffix_;
}

void RegisterPageState::sendEmailCode() {
    sendEmailCodeTask();
}

QCoro::Task<> RegisterPageState::sendEmailCodeTask() {
    const AliveToken alive = aliveToken();
    const AppMessages &m = appMessages();
    // Tested again here, so a call that does not come from the enabled button sends nothing
    // either.
    if (!codeButtonEnabled())
        co_return;
    const QString local = localPart_.trimmed();
    // The checks run in order and stop at the first failure, so the user sees one message at a
    // time and no request leaves with an incomplete address.
    if (local.isEmpty()) {
        postSnack(account::errorSnack(m.registerEmailRequired()));
        co_return;
    }
    if (selectedEmailSuffix_.isEmpty()) {
        postSnack(account::suffixSnack(m.registerSelectEmailSuffix()));
        co_return;
    }
    if (!account::isValidLocalPart(local)) {
        postSnack(account::errorSnack(m.registerEmailInvalid()));
        co_return;
    }
    // Set and published before the wait, so the button shows the sending text during the request;
    // it is cleared for success and refusal alike.
    isSendingCode_ = true;
    publishChanges();
    const OperationResult result = co_await session_.sendEmailCode(emailAddress());
    if (!stillAlive(alive))
        co_return;
    isSendingCode_ = false;
    // The request's own outcome decides: a sent code starts the countdown and
    // reads as a success; a refusal never does.
    if (result.success) {
        startCodeCountdown();
        postSnack(account::successSnack(result.message));
    } else if (result.message.contains(QStringLiteral("500")) ||
               result.message.contains(QStringLiteral("频繁"))) {
        // The panel's own words first, then what the user can do about them.
        postSnack(account::errorSnack(result.message));
        postSnack(Snack::of(QStringLiteral("warning"), m.registerCodeTooFrequent(), 4000));
    } else {
        postSnack(account::errorSnack(result.message));
    }
    publishChanges();
}

void RegisterPageState::startCodeCountdown() {
    countdown_ = countdownSeconds;
    publishChanges();
    // Ticks once a second. Starting from 3, the button would show 3, 2 and 1, and the third tick
    // reaches 0, stops the timer and brings back the normal text.
    countdownTimer_.startRepeating(Clock::Duration(1000), [this] {
        if (closed()) {
            countdownTimer_.stop();
            return;
        }
        --countdown_;
        if (countdown_ <= 0) {
            countdown_ = 0;
            countdownTimer_.stop();
        }
        publishChanges();
    });
}

void RegisterPageState::submit() {
    submitTask();
}

QCoro::Task<> RegisterPageState::submitTask() {
    const AliveToken alive = aliveToken();
    const AppMessages &m = appMessages();
    // A session operation already under way, even one started elsewhere, silently blocks a second
    // submission.
    if (session_.state().isLoading)
        co_return;
    if (!agreedToTerms_) {
        postSnack(account::errorSnack(m.registerAgreeFirst()));
        co_return;
    }
    errors_ =
        account::validateRegisterForm({localPart_, selectedEmailSuffix_, password_, confirmPassword_,
                                       inviteCode_, emailCode_, isInviteCodeRequired_, isEmailCodeRequired_});
    // Published before the early return, so the fields can show their errors, or lose old ones
    // once the form is valid.
    publishChanges();
    if (!errors_.valid())
        co_return;
    // Trimmed first, so an invite code made of spaces counts as missing; the email code below is
    // treated the same way.
    if (isInviteCodeRequired_ && inviteCode_.trimmed().isEmpty()) {
        postSnack(account::errorSnack(m.registerInviteCodeRequiredError()));
        co_return;
    }
    if (isEmailCodeRequired_ && emailCode_.trimmed().isEmpty()) {
        postSnack(account::errorSnack(m.registerEmailCodeRequired()));
        co_return;
    }
    const QString email = emailAddress();
    const QString invite = inviteCode_.trimmed();
    // An email code typed while none is required is not sent. The invite code is passed on in
    // either case, empty if the user left it blank.
    const QString code = isEmailCodeRequired_ ? emailCode_.trimmed() : QString();
    const OperationResult result = co_await session_.registerAccount(email, password_, code, invite);
    if (!stillAlive(alive))
        co_return;
    if (!result.success) {
        // Reached only while the switch is off: the refusal shows that this panel wants a code
        // after all. From then on the form demands one and the next submission includes it. With
        // the switch already on, the same words are an ordinary error.
        if (!isEmailCodeRequired_ && namesEmailCode(result.message)) {
            isEmailCodeRequired_ = true;
            publishChanges();
            postSnack(account::errorSnack(result.message));
            postSnack(Snack::of(QStringLiteral("warning"), m.registerNeedEmailCode(), 4000));
            co_return;
        }
        // Turns the invite switch on for the next attempt; the panel's message is shown whether it
        // matched or not.
        if (requiresInviteCode(result.message)) {
            isInviteCodeRequired_ = true;
            publishChanges();
        }
        postSnack(account::errorSnack(result.message));
        co_return;
    }
    if (!session_.state().isLoggedIn) {
        // Registered, but the automatic login failed: the user signs in by hand.
        postSnack(account::errorSnack(result.message));
        co_return;
    }
    postSnack(account::successSnack(m.registerSuccess(), 2000));
    services_.showDashboard();
    // Not awaited: the success message stays up for 2000 ms, while the page asks to leave after
    // 500 ms.
    goHomeLater(500);
}

QCoro::Task<> RegisterPageState::goHomeLater(qint64 ms) {
    const AliveToken alive = aliveToken();
    co_await clock_.sleep(Clock::Duration(ms));
    // The page may have been closed by the user during the pause; goHome must then not fire a
    // second navigation.
    if (!stillAlive(alive) || closed())
        co_return;
    emit goHome();
}

void RegisterPageState::log(const QString &line) const {
    logThrough(services_.log, line);
}

} // namespace kerravo
