/*
 * Drives LoginPageState against a fake account through its timed start-up, its form checks and the
 * outcome of a login. A Login owns the fake and the page and records the page's toasts and its
 * goHome signals. Start-up runs on the fake clock: open leaves it at the beginning, for tests that
 * step through it, and openReady moves past its end. Form tests then fill in e-mail and password,
 * submit, and read the toasts, field errors, session and the fake's stores.
 */
#include "account_fakes.h"

#include "support/run_task.h"
#include "support/snack_spy.h"
#include "ui/pages/account/login_page_state.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace kerravo;
using kerravo::test::FakeAccount;

namespace {

// Every toast of a page as "kind: text".
template <typename State> QStringList *recordToasts(State &state) {
    auto *toasts = new QStringList;
    onSnack(&state, [toasts](const Snack &s) { *toasts << s.kind + QStringLiteral(": ") + s.text; });
    // The page's destroyed signal frees the list, so the returned pointer must not be read once
    // the page is gone. QObject emits that signal from its own destructor, after the derived ones,
    // so a toast sent during the page's teardown still finds the list.
    QObject::connect(&state, &QObject::destroyed, [toasts] { delete toasts; });
    return toasts;
}

// The page is built from parts of f, so f comes first and outlives it. The goHome callback
// captures this, so a Login must not move after open.
struct Login {
    FakeAccount f;
    std::unique_ptr<LoginPageState> page;
    // Null until open, and owned by the page through recordToasts.
    QStringList *toasts = nullptr;
    int home = 0;

    // Both recorders are connected before setUp, so nothing start-up emits is missed. The clock is
    // not moved, and the page stays at its first step.
    void open() {
        page = std::make_unique<LoginPageState>(*f.session, f.services, f.clock);
        toasts = recordToasts(*page);
        QObject::connect(page.get(), &LoginPageState::goHome, [this] { ++home; });
        page->setUp();
    }
    // Start-up needs 200 + 100 + 100 + 300 + 500 = 1200 ms in the step-by-step test, so 1300 is
    // past its end. The fatal assertion needs a void method and leaves just this method, not the
    // test that called it.
    void openReady() {
        open();
        f.advance(1300);
        ASSERT_FALSE(page->isInitializing());
    }
};

} // namespace

TEST(LoginStartup, RunsItsStepsAndUncoversTheForm) {
    Login t;
    t.f.cachedSlogan = QStringLiteral("欢迎您的到来！"); // the default: not shown
    t.open();
    EXPECT_EQ(t.page->statusMessage(), QStringLiteral("Initializing..."));
    EXPECT_EQ(t.page->progress(), 0);
    EXPECT_TRUE(t.page->slogan().isEmpty());
    // The advances add up to 200, 300, 400, 700 and 1200 ms. Each check says which step is on show
    // by that time, so a changed wait inside start-up shifts the expectations here and the 1300 ms
    // used by other tests.
    t.f.advance(200);
    EXPECT_EQ(t.page->statusMessage(), QStringLiteral("Checking network status..."));
    t.f.advance(100);
    EXPECT_EQ(t.page->statusMessage(), QStringLiteral("Getting server list..."));
    t.f.advance(100);
    EXPECT_EQ(t.page->statusMessage(), QStringLiteral("Optimal route found ✓"));
    EXPECT_DOUBLE_EQ(t.page->progress(), 0.60);
    t.f.advance(300);
    EXPECT_EQ(t.page->statusMessage(), QStringLiteral("Initialization complete ✓"));
    // The slogan is filled in once the configuration has been fetched; the cached default before
    // it stays hidden.
    EXPECT_EQ(t.page->slogan(), QStringLiteral("Fast and calm"));
    EXPECT_TRUE(t.f.calls.contains(QStringLiteral("config https://panel.test")));
    // The finished message stays on show for a while: at 700 ms the form is still covered, by 1200
    // it is not.
    EXPECT_TRUE(t.page->isInitializing());
    t.f.advance(500);
    EXPECT_FALSE(t.page->isInitializing());
}

TEST(LoginStartup, ClaimsTheRouteOnlyWhenATestPickedIt) {
    const struct {
        bool fixed;
        bool tested;
        const char *beforeLookUp;
        const char *afterLookUp;
    } cases[] = {
        {false, true, "Getting server list...", "Optimal route found ✓"},
        // No address answered: the first of the list is used untested.
        {false, false, "Getting server list...", "Connecting to server..."},
        // KERRAVO_PANEL_URL: no list, no route test, nothing claimed of them.
        {true, false, "Checking network status...", "Connecting to server..."},
    };
    for (const auto &c : cases) {
        Login t;
        // Both flags are set before open, so start-up sees them from its first step.
        t.f.baseUrlFixed = c.fixed;
        t.f.baseUrl.tested = c.tested;
        QStringList shown;
        t.open();
        // Messages that come and go between two advances are not seen by reading the page, such as
        // the latency test between 300 and 400 ms, so each change is collected. A repeat of the
        // last text is left out.
        QObject::connect(t.page.get(), &LoginPageState::statusMessageChanged, [&] {
            if (shown.isEmpty() || shown.last() != t.page->statusMessage())
                shown << t.page->statusMessage();
        });
        t.f.advance(300);
        EXPECT_EQ(t.page->statusMessage(), QString::fromUtf8(c.beforeLookUp)) << c.afterLookUp;
        t.f.advance(100);
        EXPECT_EQ(t.page->statusMessage(), QString::fromUtf8(c.afterLookUp));
        t.f.advance(1000);
        EXPECT_FALSE(t.page->isInitializing());
        // The latency message depends on there being a list to test, so it also appears in the
        // second case, where no address answered. The success message needs a test that picked the
        // route.
        EXPECT_EQ(shown.contains(QStringLiteral("Testing route latency...")), !c.fixed) << c.afterLookUp;
        EXPECT_EQ(shown.contains(QStringLiteral("Optimal route found ✓")), c.tested) << c.afterLookUp;
    }
}

// The progress value shows where start-up stopped: 0.45 at the address look-up, 0.15 at the local
// storage read. A failure without error details gets the general text, a time-out its own.
TEST(LoginStartup, FailuresStopWithTheirCauseAndReconnectRunsAgain) {
    const struct {
        std::optional<NetworkErrorInfo> error;
        bool unreadable;
        const char *status;
        const char *detail;
        double progress;
    } cases[] = {
        {std::nullopt, false, "Cannot connect to server",
         "Failed to get server address, please check network and retry", 0.45},
        // No address list at all: its message matches no network pattern.
        {NetworkErrorInfo{NetworkErrorType::unknown, QStringLiteral("网络异常，请稍后再试"),
                          QStringLiteral("无法获取API域名列表，请检查网络连接")},
         false, "Service error", "Cannot connect to server, please retry later", 0.45},
        {NetworkErrorInfo{NetworkErrorType::timeout}, false, "Connection timeout",
         "Server response timeout, please retry later", 0.45},
        {std::nullopt, true, "Initialization failed", "Local storage read failed, please retry", 0.15},
    };
    for (const auto &c : cases) {
        Login t;
        // The address is empty in all four cases. The unreadable store still ends at 0.15, which
        // shows that local storage is read before the address is looked up.
        t.f.baseUrl = {QString(), c.error};
        t.f.cacheUnreadable = c.unreadable;
        t.open();
        // Longer than a whole successful start-up of 1200 ms, so a page that is still initializing
        // has stopped and is not merely slow.
        t.f.advance(2000);
        EXPECT_TRUE(t.page->isInitializing()) << c.status;
        EXPECT_TRUE(t.page->hasError());
        EXPECT_TRUE(t.page->canRetry());
        EXPECT_EQ(t.page->statusMessage(), QString::fromUtf8(c.status));
        EXPECT_EQ(t.page->errorDetail(), QString::fromUtf8(c.detail));
        EXPECT_DOUBLE_EQ(t.page->progress(), c.progress);

        // A submit in this state sends nothing and names the cause.
        t.page->submit();
        EXPECT_EQ(t.toasts->value(0), QStringLiteral("error: ") + QString::fromUtf8(c.detail));

        // The cause is removed before the retry, so the second run can succeed.
        t.f.baseUrl = {QStringLiteral("https://panel.test"), std::nullopt};
        t.f.cacheUnreadable = false;
        t.page->retryInit();
        // The error and the progress are cleared at once, before the clock moves; the run then
        // needs its full time again.
        EXPECT_FALSE(t.page->hasError());
        EXPECT_EQ(t.page->progress(), 0);
        EXPECT_EQ(t.page->statusMessage(), QStringLiteral("Initializing..."));
        t.f.advance(1300);
        EXPECT_FALSE(t.page->isInitializing());
    }
}

TEST(LoginStartup, ClosingThePageMidwayLeavesNothingBehind) {
    Login t;
    t.open();
    // 250 ms lies between the steps at 200 and 300, so a wait is pending when the page is disposed
    // of.
    t.f.advance(250);
    t.page->dispose();
    const QString status = t.page->statusMessage();
    t.f.advance(2000);
    // The pending step must neither go on to a new message nor uncover the form after dispose.
    EXPECT_EQ(t.page->statusMessage(), status);
    EXPECT_TRUE(t.page->isInitializing());
    t.page.reset();
    // There is nothing left to compare: the test passes if no remaining wait touches the destroyed
    // page.
    t.f.advance(2000);
}

TEST(LoginForm, ValidatesBeforeSendingAndWaitsForStartUp) {
    Login t;
    t.open();
    t.page->setEmail(QStringLiteral("demo@kerravo.test"));
    t.page->setPassword(QStringLiteral("demo12345"));
    // E-mail and password are valid here, so start-up alone holds the submit back.
    t.page->submit();
    EXPECT_EQ(t.toasts->value(0), QStringLiteral("warning: Initializing, please wait..."));
    // The calls are joined into one string, so an entry with "login" anywhere in it is found,
    // whatever its arguments.
    EXPECT_FALSE(t.f.calls.join(',').contains(QStringLiteral("login")));

    t.f.advance(1300);
    // The leading space makes the address invalid, so it is not trimmed away, and "1234567" is one
    // character short of the eight required. Both errors appear from a single submit.
    t.page->setEmail(QStringLiteral(" demo@kerravo.test"));
    t.page->setPassword(QStringLiteral("1234567"));
    t.page->submit();
    EXPECT_EQ(t.page->emailError(), QStringLiteral("Please enter a valid email address"));
    EXPECT_EQ(t.page->passwordError(), QStringLiteral("Password must be at least 8 characters"));
    EXPECT_FALSE(t.f.calls.join(',').contains(QStringLiteral("login")));

    // Editing a field takes its message away, and only its own; a message
    // appears again only at a submit, never while typing.
    QSignalSpy emailErrors(t.page.get(), &LoginPageState::emailErrorChanged);
    // "x" is no valid address either. The count of one shows that the old message was cleared and
    // no new check ran while typing.
    t.page->setEmail(QStringLiteral("x"));
    EXPECT_EQ(t.page->emailError(), QString());
    EXPECT_EQ(emailErrors.count(), 1);
    EXPECT_EQ(t.page->passwordError(), QStringLiteral("Password must be at least 8 characters"));
    t.page->setPassword(QStringLiteral("12"));
    EXPECT_EQ(t.page->passwordError(), QString());
    t.page->submit();
    EXPECT_EQ(t.page->emailError(), QStringLiteral("Please enter a valid email address"));
    EXPECT_EQ(t.page->passwordError(), QStringLiteral("Password must be at least 8 characters"));
    EXPECT_FALSE(t.f.calls.join(',').contains(QStringLiteral("login")));
}

TEST(LoginForm, OfflineFailureToastCopiesItsDetails) {
    Login t;
    t.openReady();
    t.f.offline = true;
    t.page->setEmail(QStringLiteral("demo@kerravo.test"));
    t.page->setPassword(QStringLiteral("demo12345"));
    t.page->submit();
    ASSERT_EQ(t.toasts->size(), 1);
    EXPECT_EQ(t.toasts->value(0), QStringLiteral("error: 无网络连接，请检查网络后重试"));
    // The details belong to the failure just shown. The copied text starts with the user's message
    // and ends with the network state, so support sees both.
    t.page->copyErrorDetails();
    ASSERT_EQ(t.f.copied.size(), 1);
    EXPECT_TRUE(t.f.copied[0].startsWith(
        QStringLiteral("Error:\n无网络连接，请检查网络后重试\n\nTechnical Details:\n")));
    EXPECT_TRUE(t.f.copied[0].endsWith(QStringLiteral("NetworkStatus: offline")));
    EXPECT_EQ(t.toasts->value(1),
              QStringLiteral("brand: Error details copied, please send to technical support"));

    // The same failure again is a new attempt with its own toast.
    t.page->submit();
    // Three toasts: the failure, the notice about the copy and the failure again. Equal texts must
    // not be merged, or a second try would seem to do nothing.
    EXPECT_EQ(t.toasts->size(), 3);
}

TEST(LoginForm, RememberMeStartsTickedAndKeepsThePasswordOnlyWhenTicked) {
    // A first login: nothing stored yet, the box ticked; unticked, nothing is
    // kept after success.
    {
        Login t;
        t.openReady();
        EXPECT_TRUE(t.page->rememberMe());
        t.page->toggleRememberMe(false);
        t.page->setEmail(QStringLiteral("demo@kerravo.test"));
        t.page->setPassword(QStringLiteral("demo12345"));
        t.page->submit();
        EXPECT_TRUE(t.f.session->state().isLoggedIn);
        EXPECT_FALSE(t.f.secrets.contains(QStringLiteral("saved_password")));
        EXPECT_FALSE(t.f.strings.contains(QStringLiteral("saved_email")));
        // The fallback is true, so a key that was never written would fail here: the unticked
        // choice has to be stored as false.
        EXPECT_EQ(t.f.bools.value(QStringLiteral("remember_me"), true), false);
    }
    // Ticked: the e-mail in the preferences, the password only in the secret store.
    {
        Login t;
        t.openReady();
        t.page->setEmail(QStringLiteral("demo@kerravo.test"));
        t.page->setPassword(QStringLiteral("demo12345"));
        t.page->submit();
        EXPECT_EQ(t.f.strings.value(QStringLiteral("saved_email")), QStringLiteral("demo@kerravo.test"));
        EXPECT_EQ(t.f.secrets.value(QStringLiteral("saved_password")), QStringLiteral("demo12345"));
        // Searches the values and not one key, so the password is caught under whatever name it
        // might be stored.
        EXPECT_FALSE(t.f.strings.values().contains(QStringLiteral("demo12345")));
        EXPECT_EQ(t.f.bools.value(QStringLiteral("remember_me")), true);

        // The next opening fills the form; unticking forgets at once.
        Login again;
        // Copying the three stores into a new fake acts as an app restart. It has to happen before
        // openReady, as the form is filled from them while the page starts.
        again.f.strings = t.f.strings;
        again.f.bools = t.f.bools;
        again.f.secrets = t.f.secrets;
        again.openReady();
        EXPECT_TRUE(again.page->rememberMe());
        EXPECT_EQ(again.page->email(), QStringLiteral("demo@kerravo.test"));
        EXPECT_EQ(again.page->password(), QStringLiteral("demo12345"));
        // No submit follows: the switch itself has to erase the stored e-mail and password.
        again.page->toggleRememberMe(false);
        EXPECT_FALSE(again.f.secrets.contains(QStringLiteral("saved_password")));
        EXPECT_FALSE(again.f.strings.contains(QStringLiteral("saved_email")));
        EXPECT_EQ(again.f.bools.value(QStringLiteral("remember_me")), false);
    }
}

TEST(LoginForm, SignInShowsTheDashboardAndGoesHome) {
    Login t;
    t.openReady();
    t.page->setEmail(QStringLiteral("demo@kerravo.test"));
    t.page->setPassword(QStringLiteral("demo12345"));
    t.page->submit();
    EXPECT_EQ(t.f.dashboardShown, 1);
    // The dashboard is switched to during submit, while goHome follows after a delay of at most
    // 500 ms on the fake clock. Code that relies on goHome must not expect it right after submit.
    EXPECT_EQ(t.home, 0);
    t.f.advance(500);
    EXPECT_EQ(t.home, 1);
    EXPECT_EQ(t.f.session->state().subscriptionStatus, SubscriptionStatus::active);
    EXPECT_EQ(t.f.session->state().userInfo["email"], "demo@kerravo.test");
    // A successful login reports itself by leaving the page, not by a toast.
    EXPECT_TRUE(t.toasts->isEmpty());
}

TEST(LoginForm, ShowsOnlyItsOwnLoginResults) {
    // Results of other flows (a code request, a registration) while the login
    // page listens below them are theirs, whatever an earlier login left.
    Login t;
    t.openReady();
    // The queued answer takes the place of the fake's normal login result. It leaves one real
    // login failure behind, which the later results must not bring up again.
    t.f.loginAnswers = {AuthResult{false, QStringLiteral("账号或密码错误"), std::nullopt}};
    t.page->setEmail(QStringLiteral("demo@kerravo.test"));
    t.page->setPassword(QStringLiteral("wrong-pass"));
    t.page->submit();
    EXPECT_EQ(*t.toasts, QStringList{QStringLiteral("error: 账号或密码错误")});

    t.f.codeAnswers = {AuthResult{false, QStringLiteral("发送失败"), std::nullopt}};
    // The code request goes to the session directly, not through the page, yet the page listens to
    // that same session. Its failure must not show up here as a login error.
    test::runTask(t.f.session->sendEmailCode(QStringLiteral("demo@kerravo.test")));
    t.f.registerAnswers = {AuthResult{true, QStringLiteral("注册成功"), std::nullopt}};
    // Should the registration go on to sign in, that login would fail with "x". The count staying
    // at one shows that such a result is not taken for the page's own either.
    t.f.loginAnswers = {AuthResult{false, QStringLiteral("x"), std::nullopt}};
    test::runTask(t.f.session->registerAccount(QStringLiteral("a@b.cd"), QStringLiteral("12345678"), {}, {}));
    EXPECT_EQ(t.toasts->size(), 1);
}
