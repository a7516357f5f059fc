/*
 * Drives the registration and forgotten-password page states against the in-memory account and
 * checks what the user would notice: messages, field errors, countdowns and navigation. A test
 * scripts the fake, opens a Page, which connects its recorders and sets the state up, then acts on
 * the state and compares the requests in `f.calls` with the recorded messages. Countdowns and
 * delays run on the fake's manual clock, so a minute passes without waiting.
 */
#include "account_fakes.h"

#include "support/run_task.h"
#include "support/snack_spy.h"
#include "ui/pages/account/account_rules.h"
#include "ui/pages/account/forgot_password_page_state.h"
#include "ui/pages/account/register_page_state.h"

#include <gtest/gtest.h>

using namespace kerravo;
using kerravo::test::FakeAccount;

namespace {

// Opens one page state on a fake account and records its messages and navigation. The fake is held
// by reference and must outlive the page; the connected lambdas point at this object, so it must
// not be moved.
template <typename State> struct Page {
    FakeAccount &f;
    std::unique_ptr<State> state;
    QStringList snacks; // "kind: text"
    int home = 0;
    int backToLogin = 0;

    explicit Page(FakeAccount &fake) : f(fake) {
        state = std::make_unique<State>(*f.session, f.services, f.clock);
        onSnack(state.get(), [this](const Snack &s) { snacks << s.kind + QStringLiteral(": ") + s.text; });
        // Each page has just one of the two signals. The branch not taken is not compiled, so the
        // signal that a state lacks does no harm.
        if constexpr (std::is_same_v<State, RegisterPageState>)
            QObject::connect(state.get(), &State::goHome, [this] { ++home; });
        else
            QObject::connect(state.get(), &State::backToLogin, [this] { ++backToLogin; });
        // Called after the connections, so that messages raised while opening are recorded too.
        state->setUp();
    }
};

// Building a FakeAccount loads the English texts, so the tests here create one before they ask for
// a message.
const AppMessages &m() {
    return appMessages();
}

} // namespace

// The clock is not advanced here: the fake answers without a pause, so the rules must be in place
// as soon as the page has been built.
TEST(RegisterPage, ReadsThePanelsRulesOnOpening) {
    FakeAccount f;
    // One flag comes as a number and the other as a boolean; both count as set.
    f.guestConfig = json{{"email_verify", 1},
                         {"is_invite_force", true},
                         {"tos_url", "https://panel.test/tos"},
                         {"email_whitelist_suffix", {"corp.test", "mail.test"}}};
    Page<RegisterPageState> p(f);
    EXPECT_FALSE(p.state->isLoadingSuffixes());
    EXPECT_TRUE(p.state->isEmailCodeRequired());
    EXPECT_TRUE(p.state->isInviteCodeRequired());
    EXPECT_EQ(p.state->emailSuffixes(),
              (QStringList{QStringLiteral("corp.test"), QStringLiteral("mail.test")}));
    // The first domain offered is chosen without the user's doing.
    EXPECT_EQ(p.state->selectedEmailSuffix(), QStringLiteral("corp.test"));
    p.state->selectSuffix(QStringLiteral("elsewhere.test")); // not offered: ignored
    EXPECT_EQ(p.state->selectedEmailSuffix(), QStringLiteral("corp.test"));

    // The documents: the terms as given, the privacy policy beside them.
    p.state->openAgreement(QStringLiteral("user_agreement"));
    p.state->openAgreement(QStringLiteral("privacy_policy"));
    EXPECT_EQ(f.opened, (QStringList{QStringLiteral("https://panel.test/tos"),
                                     QStringLiteral("https://panel.test/privacy")}));
}

// An address that is not http or https must not reach the system, whatever the panel sends. A
// missing address gets a message of its own, apart from one that cannot be opened.
TEST(RegisterPage, DocumentsOpenOnlyAsWebAddresses) {
    const struct {
        json tos;
        const char *snack;
    } cases[] = {
        {json(), "error: User Agreement is not configured"},
        {json("javascript:alert(1)"), "error: Cannot open User Agreement"},
        {json("file:///etc/passwd"), "error: Cannot open User Agreement"},
    };
    for (const auto &c : cases) {
        // A new fake and page for each case, so `opened` and the first message belong to this case
        // alone.
        FakeAccount f;
        // The null case leaves the key out altogether, which is what "not configured" means here.
        if (!c.tos.is_null())
            f.guestConfig = json{{"tos_url", c.tos}};
        Page<RegisterPageState> p(f);
        p.state->openAgreement(QStringLiteral("user_agreement"));
        EXPECT_TRUE(f.opened.isEmpty()) << c.tos.dump();
        // The table spells the document's name in plain English; the catalogue's own name is put
        // in its place, so rewording the name does not break the test.
        EXPECT_EQ(p.snacks.value(0), QString::fromUtf8(c.snack).replace(QStringLiteral("User Agreement"),
                                                                        m().registerUserAgreement()));
    }
}

// Walks one page through bad input, three kinds of refusal and a success, in that order. The
// countdown blocks further requests, so the success has to come last.
TEST(RegisterPage, CodeRequestCountsDownOnlyWhenTheCodeWasSent) {
    FakeAccount f;
    f.guestConfig = json{{"email_verify", true}};
    Page<RegisterPageState> p(f);

    // Checks before any request. This panel names no domains: the built-in
    // ones are offered, the first chosen, and only a plain local part goes.
    EXPECT_EQ(p.state->emailSuffixes(), account::defaultEmailSuffixes());
    EXPECT_EQ(p.state->selectedEmailSuffix(), QStringLiteral("gmail.com"));
    for (const char *refused : {"alice+news", "alice@gmail.com", "al ice"}) {
        p.state->setForm(QString::fromLatin1(refused), {}, {});
        p.state->sendEmailCode();
        EXPECT_EQ(p.snacks.last(), QStringLiteral("error: ") + m().registerEmailInvalid()) << refused;
    }
    EXPECT_TRUE(f.calls.isEmpty());
    p.snacks.clear();

    // A refusal: its own text in red, no countdown.
    f.codeAnswers = {AuthResult{false, QStringLiteral("发送失败"), std::nullopt}};
    p.state->setForm(QStringLiteral("  alice.news "), {}, {});
    p.state->sendEmailCode();
    EXPECT_EQ(f.calls.value(0), QStringLiteral("code alice.news@gmail.com"));
    EXPECT_EQ(p.snacks.value(0), QStringLiteral("error: 发送失败"));
    // With no countdown running, the next request below can go out at once.
    EXPECT_EQ(p.state->countdown(), 0);

    // A network failure without the word "失败" is a failure all the same.
    f.codeAnswers = {AuthResult{false, QStringLiteral("网络连接超时，请稍后再试"), std::nullopt}};
    p.state->sendEmailCode();
    EXPECT_EQ(p.state->countdown(), 0);

    // Too frequent: the panel's words, then the notice.
    f.codeAnswers = {AuthResult{false, QStringLiteral("发送失败：请求过于频繁"), std::nullopt}};
    p.state->sendEmailCode();
    // The last two entries, as the list still holds the messages of the earlier refusals.
    EXPECT_EQ(p.snacks.mid(p.snacks.size() - 2),
              (QStringList{QStringLiteral("error: 发送失败：请求过于频繁"),
                           QStringLiteral("warning: ") + m().registerCodeTooFrequent()}));

    // Sent: the text reads as a success, and the button counts down.
    f.codeAnswers = {AuthResult{true, QStringLiteral("验证码已发送"), std::nullopt}};
    p.state->sendEmailCode();
    EXPECT_EQ(p.snacks.last(), QStringLiteral("brand: 验证码已发送"));
    EXPECT_EQ(p.state->countdown(), 60);
    EXPECT_EQ(p.state->codeButtonText(), QStringLiteral("60s"));
    // Compared with the count before the call, so the test does not depend on how many requests
    // came earlier.
    const int requests = f.calls.size();
    p.state->sendEmailCode(); // ignored while counting
    EXPECT_EQ(f.calls.size(), requests);
    // The countdown loses one a second: 60 - 59 leaves 1.
    f.advance(59'000);
    EXPECT_EQ(p.state->codeButtonText(), QStringLiteral("1s"));
    f.advance(1000);
    EXPECT_EQ(p.state->countdown(), 0);
    // At zero the button has its normal text back and not "0s".
    EXPECT_EQ(p.state->codeButtonText(), m().registerGetCode());
}

TEST(AccountSnacks, KeepTheirOwnShadesWhateverTheSeed) {
    // An error in the account pages' deeper red, a sent code in indigo: the
    // fills are fixed, not the window's danger red or the accent.
    FakeAccount f;
    f.guestConfig = json{{"email_verify", true}};
    Page<RegisterPageState> r(f);
    QList<QColor> fills;
    // A second listener beside the one in Page; both hear the same messages, one keeping the texts
    // and the other the colours.
    onSnack(r.state.get(), [&fills](const Snack &s) { fills << s.color; });
    // The inner blank makes this an error of the page's own, without a request; the valid name
    // below leads to the sent code.
    r.state->setForm(QStringLiteral("al ice"), {}, {});
    r.state->sendEmailCode();
    f.codeAnswers = {AuthResult{true, QStringLiteral("验证码已发送"), std::nullopt}};
    r.state->setForm(QStringLiteral("alice"), {}, {});
    r.state->sendEmailCode();
    EXPECT_EQ(r.snacks, (QStringList{QStringLiteral("error: ") + m().registerEmailInvalid(),
                                     QStringLiteral("brand: 验证码已发送")}));
    EXPECT_EQ(fills, (QList<QColor>{QColor(0xD3, 0x2F, 0x2F), QColor(0x63, 0x66, 0xF1)}));

    // A second page on the same fake, to check that both pages use the same red.
    Page<ForgotPasswordPageState> p(f);
    fills.clear();
    onSnack(p.state.get(), [&fills](const Snack &s) { fills << s.color; });
    // An empty address is enough to raise an error here.
    p.state->setForm(QString());
    p.state->sendResetCode();
    EXPECT_EQ(fills, QList<QColor>{QColor(0xD3, 0x2F, 0x2F)});
}

// Submits again and again on one page, since each refusal changes what the page demands the next
// time.
TEST(RegisterPage, SubmitChecksAndAdaptsToTheRefusal) {
    FakeAccount f;
    Page<RegisterPageState> p(f);
    // Nothing is filled in, yet the agreement is the one complaint.
    p.state->submit();
    EXPECT_EQ(p.snacks, QStringList{QStringLiteral("error: ") + m().registerAgreeFirst()});
    EXPECT_TRUE(p.state->localPartError().isEmpty()); // the agreement comes first

    p.state->setAgreedToTerms(true);
    // Seven characters, one short of the eight that the next attempt uses and gets through with.
    p.state->setForm(QStringLiteral("bob"), QStringLiteral("1234567"), QStringLiteral("1234567"));
    p.state->submit();
    EXPECT_EQ(p.state->passwordError(), m().registerPasswordTooShort());
    EXPECT_TRUE(f.calls.isEmpty());

    // A refusal that names the e-mail code switches the code field on.
    f.registerAnswers = {AuthResult{false, QStringLiteral("Email code required"), std::nullopt}};
    // The fourth argument is the invitation code and the fifth the e-mail code. A lone blank is
    // trimmed to nothing, so the request ends in "invite=".
    p.state->setForm(QStringLiteral("bob"), QStringLiteral("12345678"), QStringLiteral("12345678"),
                     QStringLiteral(" "));
    p.state->submit();
    EXPECT_EQ(f.calls.value(0), QStringLiteral("register bob@gmail.com code= invite="));
    EXPECT_TRUE(p.state->isEmailCodeRequired());
    // The two requirements are switched on separately; asking for the e-mail code must not demand
    // an invitation too.
    EXPECT_FALSE(p.state->isInviteCodeRequired());
    EXPECT_EQ(p.snacks.mid(p.snacks.size() - 2),
              (QStringList{QStringLiteral("error: Email code required"),
                           QStringLiteral("warning: ") + m().registerNeedEmailCode()}));

    // One that asks for the invitation code marks it required.
    f.registerAnswers = {
        AuthResult{false, QStringLiteral("邀请码为必填项，请输入有效的邀请码"), std::nullopt}};
    p.state->setForm(QStringLiteral("bob"), QStringLiteral("12345678"), QStringLiteral("12345678"), {},
                     QStringLiteral(" 123456 "));
    p.state->submit();
    EXPECT_EQ(f.calls.value(1), QStringLiteral("register bob@gmail.com code=123456 invite="));
    EXPECT_TRUE(p.state->isInviteCodeRequired());
    EXPECT_EQ(p.snacks.last(), QStringLiteral("error: 邀请码为必填项，请输入有效的邀请码"));
    // The same form again, now stopped by the page: the invitation code is required and empty, so
    // the field shows the error and no third request goes out.
    p.state->submit();
    EXPECT_EQ(p.state->inviteCodeError(), m().registerInviteCodeHint());
    EXPECT_EQ(f.calls.size(), 2);
}

// On success the message and the dashboard come at once, while going home waits for the clock,
// which leaves time to read the message.
TEST(RegisterPage, RegisteredAndSignedInGoesHome) {
    FakeAccount f;
    Page<RegisterPageState> p(f);
    p.state->setAgreedToTerms(true);
    p.state->setForm(QStringLiteral("carol"), QStringLiteral("12345678"), QStringLiteral("12345678"),
                     QStringLiteral(" INV1 "));
    p.state->submit();
    EXPECT_EQ(f.calls.value(0), QStringLiteral("register carol@gmail.com code= invite=INV1"));
    EXPECT_TRUE(f.session->state().isLoggedIn);
    EXPECT_EQ(p.snacks.last(), QStringLiteral("brand: ") + m().registerSuccess());
    EXPECT_EQ(f.dashboardShown, 1);
    // Not yet: the clock has not moved since the submit. Half a second is enough for the signal to
    // have come, once.
    EXPECT_EQ(p.home, 0);
    f.advance(500);
    EXPECT_EQ(p.home, 1);
}

// The fake reports this case as a success whose text tells of the failed login, so the page cannot
// go home on the success flag alone.
TEST(RegisterPage, RegisteredWithoutAutomaticLoginStaysAndSaysSo) {
    FakeAccount f;
    f.loginAnswers = {AuthResult{false, QStringLiteral("账号或密码错误"), std::nullopt}};
    Page<RegisterPageState> p(f);
    p.state->setAgreedToTerms(true);
    p.state->setForm(QStringLiteral("dave"), QStringLiteral("12345678"), QStringLiteral("12345678"));
    p.state->submit();
    EXPECT_FALSE(f.session->state().isLoggedIn);
    EXPECT_EQ(p.snacks.last(), QStringLiteral("error: 注册成功，但自动登录失败，请手动登录"));
    // Four times the half second after which a full success has gone home.
    f.advance(2000);
    EXPECT_EQ(p.home, 0);
}

// The session is shared between the pages, so a login that failed earlier must not show up among
// this page's messages.
TEST(RegisterPage, ShowsItsOwnFailureAfterAnEarlierFailedLogin) {
    FakeAccount f;
    f.loginAnswers = {AuthResult{false, QStringLiteral("账号或密码错误"), std::nullopt},
                      AuthResult{true, QStringLiteral("登录成功"), std::nullopt}};
    // Uses up the first login answer and leaves a failed attempt behind in the session.
    test::runTask(f.session->login(QStringLiteral("x@y.test"), QStringLiteral("12345678")));
    Page<RegisterPageState> p(f);
    f.guestConfig = json{{"email_verify", 1}};
    f.codeAnswers = {AuthResult{false, QStringLiteral("发送失败"), std::nullopt}};
    p.state->setForm(QStringLiteral("erin"), {}, {});
    // The configuration was changed after the page had opened, so it has to be loaded again by
    // hand.
    test::runTask(p.state->loadRegisterConfig());
    p.state->sendEmailCode();
    // The code request's own failure is shown, whatever the login left.
    EXPECT_EQ(p.snacks, QStringList{QStringLiteral("error: 发送失败")});
}

// Follows the page from a refused address through the first code to a second one. The first
// accepted request switches to the reset mode and starts the countdown that holds back the resend.
TEST(ForgotPassword, SendModeThenResetModeWithCountdown) {
    FakeAccount f;
    Page<ForgotPasswordPageState> p(f);
    const struct {
        const char *email;
        // The second address has a host without a dot, which the address pattern does not accept.
        QString snack;
    } refused[] = {
        {"", m().forgotPasswordEmailRequired()},
        {"someone@localhost", m().forgotPasswordEmailInvalid()},
    };
    for (const auto &c : refused) {
        // Cleared for each case, so the first entry is the one just raised.
        p.snacks.clear();
        p.state->setForm(QString::fromUtf8(c.email));
        p.state->sendResetCode();
        EXPECT_EQ(p.snacks.value(0), QStringLiteral("error: ") + c.snack) << c.email;
    }
    EXPECT_TRUE(f.calls.isEmpty());

    // A long top-level domain is accepted; blanks around are removed.
    p.state->setForm(QStringLiteral("  frank@example.photography "));
    p.state->sendResetCode();
    EXPECT_EQ(f.calls.value(0), QStringLiteral("code frank@example.photography"));
    EXPECT_TRUE(p.state->isResetMode());
    EXPECT_EQ(p.state->countdown(), 60);
    EXPECT_EQ(p.state->codeButtonText(), m().forgotPasswordRetryIn(QStringLiteral("60")));
    EXPECT_EQ(p.snacks.last(), QStringLiteral("brand: 验证码已发送"));
    p.state->resendCode(); // held back by the countdown
    EXPECT_EQ(f.calls.size(), 1);
    f.advance(60'000);
    EXPECT_EQ(p.state->codeButtonText(), m().forgotPasswordGetCode());
    // The second request gets the same answer text as the first. It must restart the countdown
    // without adding a message.
    const qsizetype shown = p.snacks.size();
    p.state->resendCode();
    EXPECT_EQ(f.calls.size(), 2);
    EXPECT_EQ(p.state->countdown(), 60);
    EXPECT_EQ(p.snacks.size(), shown) << "the same message again is not shown twice";
}

// The colour comes from the words of the text: a failure word outweighs a success word in the same
// text, letter case does not matter, and a text without a known success word, even an empty one,
// counts as a failure.
TEST(ForgotPassword, MessagesAreColouredByTheirWords) {
    const struct {
        const char *text;
        bool success;
    } cases[] = {
        {"验证码已发送", true},
        {"Password reset successful", true},
        {"Email SENT", true},
        {"操作成功，但发送失败", false},
        {"Invalid code", false},
        {"Password updated", false},
        {"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(account::classifyPanelMessage(QString::fromUtf8(c.text)), c.success) << c.text;

    // Registration's message is not this page's.
    FakeAccount f;
    f.codeAnswers = {AuthResult{true, QStringLiteral("注册成功"), std::nullopt}};
    Page<ForgotPasswordPageState> p(f);
    p.state->setForm(QStringLiteral("gina@example.com"));
    p.state->sendResetCode();
    // The request was accepted and the text reads as a success, yet nothing is shown.
    EXPECT_TRUE(p.snacks.isEmpty());
}

// Staying in the send mode lets the user correct the address and ask again.
TEST(ForgotPassword, AFailedCodeRequestKeepsTheSendMode) {
    FakeAccount f;
    f.codeAnswers = {AuthResult{false, QStringLiteral("邮箱不存在"), std::nullopt}};
    Page<ForgotPasswordPageState> p(f);
    p.state->setForm(QStringLiteral("gina@example.com"));
    p.state->sendResetCode();
    EXPECT_FALSE(p.state->isResetMode());
    EXPECT_EQ(p.snacks.last(), QStringLiteral("error: 邮箱不存在"));
}

// Two separate decisions: the words of the answer choose the colour, the success flag decides
// whether the page is left. Both blocks use an answer in which the two disagree.
TEST(ForgotPassword, ResetFollowsItsOwnSuccessFlag) {
    // A refused reset whose text nevertheless reads "重置成功" is coloured by
    // its words but stays on the page.
    {
        FakeAccount f;
        f.resetAnswers = {AuthResult{false, QStringLiteral("密码重置成功"), std::nullopt}};
        Page<ForgotPasswordPageState> p(f);
        p.state->setForm(QStringLiteral("hank@example.com"), QStringLiteral("newpass12"),
                         QStringLiteral(" 111 "));
        p.state->resetPassword();
        EXPECT_EQ(f.calls.value(0), QStringLiteral("reset hank@example.com code=111"));
        EXPECT_EQ(p.snacks.last(), QStringLiteral("brand: 密码重置成功"));
        EXPECT_FALSE(p.state->isResetSuccess());
        // Twice the 1500 ms after which an accepted reset goes back to the login page.
        f.advance(3000);
        EXPECT_EQ(p.backToLogin, 0);
    }
    // An accepted one in English: a success, and back to the login page.
    {
        FakeAccount f;
        f.resetAnswers = {AuthResult{true, QStringLiteral("Password updated"), std::nullopt}};
        Page<ForgotPasswordPageState> p(f);
        // No code is given: the page does not insist on one and sends it empty, leaving the
        // decision to the panel.
        p.state->setForm(QStringLiteral("hank@example.com"), QStringLiteral("newpass12"));
        p.state->resetPassword();
        EXPECT_EQ(f.calls.value(0), QStringLiteral("reset hank@example.com code="));
        EXPECT_EQ(p.snacks.last(), QStringLiteral("error: Password updated")) << "no success word in it";
        EXPECT_TRUE(p.state->isResetSuccess());
        p.state->resetPassword(); // blocked after the success
        EXPECT_EQ(f.calls.size(), 1);
        // Set on the clock directly, since f.advance() moves in tens and would turn 1499 into
        // 1500, past the moment to be checked.
        f.clock.advance(Clock::Duration(1499));
        EXPECT_EQ(p.backToLogin, 0);
        f.clock.advance(Clock::Duration(1));
        EXPECT_EQ(p.backToLogin, 1);
    }
}

// The checks run as address present, password present, password length, address pattern, and the
// first that fails is the one reported. "x@y" fails the pattern in three cases but is blamed for
// it just in the last, where the password has its eight characters.
TEST(ForgotPassword, ResetChecksInOrder) {
    FakeAccount f;
    Page<ForgotPasswordPageState> p(f);
    const struct {
        const char *email;
        const char *password;
        QString snack;
    } cases[] = {
        {"", "newpass12", m().forgotPasswordEmailRequired()},
        {"x@y", "", m().forgotPasswordNewPasswordRequired()},
        {"x@y", "1234567", m().forgotPasswordPasswordTooShort()}, // before the address pattern
        {"x@y", "12345678", m().forgotPasswordEmailInvalid()},
    };
    for (const auto &c : cases) {
        p.state->setForm(QString::fromUtf8(c.email), QString::fromUtf8(c.password));
        p.state->resetPassword();
        EXPECT_EQ(p.snacks.last(), QStringLiteral("error: ") + c.snack) << c.email << " " << c.password;
    }
    // No case got past the page's own checks.
    EXPECT_TRUE(f.calls.isEmpty());
}
