// The real core's helpers bring their own printer for texts.
#define KERRAVO_ACCOUNT_FAKES_NO_PRINTTO
#include "account_fakes.h"
#include "auth/mini_controller.h"

#include "support/panel_account.h"
#include "support/panel_process.h"
#include "support/run_task.h"
#include "support/snack_spy.h"
#include "ui/pages/account/login_page_state.h"
#include "ui/pages/account/mine_page_state.h"
#include "ui/shell/router.h"
#include "ui/shell/session_state.h"

#include <gtest/gtest.h>

using namespace kerravo;
using kerravo::test::demoEmail;
using kerravo::test::demoPanelState;
using kerravo::test::demoPassword;
using kerravo::test::FakeAccount;
using kerravo::test::MiniController;
using kerravo::test::PanelAccount;
using kerravo::test::PanelProcess;
using kerravo::test::RealCore;
using kerravo::test::runTask;
using kerravo::test::waitUntil;

namespace {

// What the account pages keep besides the sign-in: their fake services (the
// panel address is the test panel's) and the clock, and the shell's session.
struct AccountSide {
    FakeAccount f;
    SessionState shellSession{nullptr};
};

// The account pages on a real panel.
struct OnPanel : AccountSide, PanelAccount {
    Subscription signedIn;

    // `app`: the holder's application (imports into a core); nothing: none.
    OnPanel(const QString &dialect, const QString &baseUrl, std::optional<AuthAppHooks> app = std::nullopt)
        : PanelAccount(dialect, baseUrl, app, &f.clock) {
        signedIn =
            notifier->listen([this](const AuthState &s) { shellSession.setLoggedIn(s.isLoggedIn); }, true);
        f.baseUrl = {baseUrl, std::nullopt};
    }
};

class AccountOnPanel : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override {
        dialect = QString::fromLatin1(GetParam());
        ASSERT_TRUE(panel.start(dialect, demoPanelState()));
    }
    QString dialect;
    PanelProcess panel;
};

} // namespace

TEST_P(AccountOnPanel, LoginReachesHomeAndLogoutReturnsToLogin) {
    OnPanel t(dialect, panel.baseUrl());
    Router router(&t.shellSession, nullptr);
    ASSERT_EQ(router.homeName(), QStringLiteral("/login"));

    LoginPageState page(*t.session, t.f.services, t.f.clock);
    QStringList toasts;
    onSnack(&page, [&](const Snack &s) { toasts << s.kind + ": " + s.text; });
    page.setUp();
    t.f.advance(1300);
    ASSERT_FALSE(page.isInitializing());

    // A wrong password: the panel's refusal on the page, no session.
    page.setEmail(demoEmail);
    page.setPassword(QStringLiteral("wrong-password"));
    runTask(page.submitTask());
    ASSERT_EQ(toasts.size(), 1);
    EXPECT_TRUE(toasts[0].startsWith(QStringLiteral("error: ")));
    EXPECT_FALSE(t.session->state().isLoggedIn);
    EXPECT_EQ(router.homeName(), QStringLiteral("/login"));

    page.setPassword(demoPassword);
    runTask(page.submitTask());
    ASSERT_TRUE(t.session->state().isLoggedIn) << toasts.join('\n').toStdString();
    EXPECT_EQ(router.homeName(), QStringLiteral("/home"));
    EXPECT_EQ(t.session->state().userInfo["email"], demoEmail.toStdString());
    EXPECT_EQ(t.session->state().subscriptionStatus, SubscriptionStatus::active);
    EXPECT_TRUE(t.secrets.secrets().contains(AuthService::tokenKey));
    // Remembered: the box starts ticked; the password only in the secret store.
    EXPECT_EQ(t.f.secrets.value(QStringLiteral("saved_password")), demoPassword);
    EXPECT_FALSE(t.f.strings.values().contains(demoPassword));

    // The personal center shows the account.
    {
        MinePageState mine(*t.session, t.f.services, t.f.clock);
        mine.setUp();
        EXPECT_TRUE(mine.accountText().contains(demoEmail)) << mine.accountText().toStdString();
        EXPECT_EQ(mine.status(), QStringLiteral("active"));
        mine.dispose();
    }

    // The traffic log of the signed-in user.
    const auto log = runTask(t.session->fetchTrafficLog(true));
    ASSERT_TRUE(log && *log);

    runTask(t.session->logout());
    EXPECT_FALSE(t.session->state().isLoggedIn);
    EXPECT_EQ(t.session->state().userInfo, json());
    EXPECT_EQ(router.homeName(), QStringLiteral("/login"));
    EXPECT_FALSE(t.secrets.secrets().contains(AuthService::tokenKey));
    EXPECT_FALSE(runTask(t.session->fetchTrafficLog(false)).value().ok());
}

TEST_P(AccountOnPanel, LoginImportsTheSubscriptionIntoTheCoreAndReachesHome) {
    RealCore core;
    ASSERT_TRUE(core.start());
    MiniController controller(core);
    OnPanel t(dialect, panel.baseUrl(), controller.hooks());
    Router router(&t.shellSession, nullptr);
    std::vector<bool> imported;
    Subscription heard = t.bus.onSubscriptionImported().listen([&](bool v) { imported.push_back(v); });
    LoginPageState page(*t.session, t.f.services, t.f.clock);
    QStringList buttonTexts;
    int wentHome = 0;
    QObject::connect(&page, &LoginPageState::buttonTextChanged, [&] {
        if (buttonTexts.isEmpty() || buttonTexts.last() != page.buttonText())
            buttonTexts << page.buttonText();
    });
    QObject::connect(&page, &LoginPageState::goHome, [&] { ++wentHome; });
    page.setUp();
    t.f.advance(1300);

    // The holder's pauses pass on the manual clock, 100 ms for every 20 ms
    // of real time.
    const auto until = [&](auto pred) { return test::waitAdvancing(t.f.clock, pred); };

    page.setEmail(demoEmail);
    page.setPassword(demoPassword);
    runTask(page.submitTask());
    ASSERT_TRUE(t.session->state().isLoggedIn);
    EXPECT_EQ(router.homeName(), QStringLiteral("/home"));
    ASSERT_TRUE(until([&] { return !imported.empty() && wentHome > 0; }));
    EXPECT_EQ(imported, std::vector<bool>{true}) << controller.events.join(QLatin1Char('\n')).toStdString();
    // The import's progress was the login button's text on the way.
    EXPECT_TRUE(buttonTexts.contains(QStringLiteral("Syncing node data...")))
        << buttonTexts.join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(t.session->state().isSyncing);
    ASSERT_EQ(controller.profiles.size(), 1);
    EXPECT_TRUE(controller.profiles.first().url.startsWith(panel.baseUrl()));
    ASSERT_FALSE(controller.groups.isEmpty());
    EXPECT_EQ(controller.groups.first().name, QStringLiteral("GLOBAL"));

    const QString id = controller.profiles.first().id;
    runTask(t.session->logout());
    EXPECT_EQ(router.homeName(), QStringLiteral("/login"));
    EXPECT_TRUE(controller.profiles.isEmpty());
    // The profile's files go in the background, through the core: done before it stops.
    EXPECT_TRUE(until([&] { return controller.events.contains(QStringLiteral("cleared ") + id); }));
}

INSTANTIATE_TEST_SUITE_P(Dialects, AccountOnPanel, ::testing::Values("xboard", "v2board", "xiao"));
