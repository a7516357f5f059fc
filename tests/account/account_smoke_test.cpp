#include "account_fakes.h"

#include "l10n/message_lookup.h"
#include "support/qml_smoke.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(Kerravo_UiPlugin)

using namespace kerravo;
using kerravo::test::FakeAccount;
using kerravo::test::processEvents;

namespace {

// The pages' application: the fake panel and the manual clock.
struct Installed {
    FakeAccount f;
    Installed() {
        MessageLookup().load(QStringLiteral("en"));
        Clock::setInstance(&f.clock);
        f.services.session = f.session.get();
        installed.emplace(&f.services);
    }
    std::optional<AccountPageServices::Override> installed;
    ~Installed() {
        installed.reset();
        Clock::setInstance(nullptr);
    }
};

} // namespace

TEST(AccountSmoke, LoginPageRunsItsStartUpAndShowsTheForm) {
    for (const bool dark : {false, true}) {
        test::ThemeScope theme(dark);
        Installed app;
        test::QmlUi ui;
        auto *page = qobject_cast<QQuickItem *>(ui.open(QStringLiteral("pages/account/LoginPage.qml")));
        ASSERT_NE(page, nullptr) << ui.report();
        page->setSize({420, 720});
        processEvents();
        QQuickItem *startup = ui.item(QStringLiteral("loginStartup"));
        ASSERT_NE(startup, nullptr);
        EXPECT_TRUE(startup->isVisible());
        EXPECT_EQ(ui.item(QStringLiteral("startupStatus"))->property("text").toString(),
                  QStringLiteral("Initializing..."));
        app.f.advance(1300);
        processEvents();
        EXPECT_FALSE(startup->isVisible());
        EXPECT_NE(ui.item(QStringLiteral("loginButton")), nullptr);
        EXPECT_TRUE(ui.problems().isEmpty()) << ui.report();
    }
}

TEST(AccountSmoke, ALanguageChangeRedrawsTheLoginForm) {
    Installed app;
    test::QmlUi ui;
    auto *page = qobject_cast<QQuickItem *>(ui.open(QStringLiteral("pages/account/LoginPage.qml")));
    ASSERT_NE(page, nullptr) << ui.report();
    page->setSize({420, 720});
    app.f.advance(1300);
    processEvents();
    EXPECT_TRUE(test::showsText(page, QStringLiteral("Login")));
    {
        test::LanguageScope chinese(QStringLiteral("zh_CN"));
        processEvents();
        EXPECT_TRUE(test::showsText(page, QStringLiteral("登录")));
        EXPECT_FALSE(test::showsText(page, QStringLiteral("Login")));
    }
    processEvents();
    EXPECT_TRUE(test::showsText(page, QStringLiteral("Login")));
    EXPECT_TRUE(ui.problems().isEmpty()) << ui.report();
}

TEST(AccountSmoke, OtherPagesLoadWithoutQmlProblems) {
    for (const char *page : {"RegisterPage", "ForgotPasswordPage", "MinePage", "AccountPlaceholderPage"}) {
        for (const bool signedIn : {false, true}) {
            Installed app;
            app.f.guestConfig = json{{"email_verify", 1}, {"is_invite_force", 1}};
            if (signedIn)
                test::runTask(
                    app.f.session->login(QStringLiteral("demo@kerravo.test"), QStringLiteral("demo12345")));
            test::QmlUi ui;
            auto *item =
                qobject_cast<QQuickItem *>(ui.open(QStringLiteral("pages/account/%1.qml").arg(page)));
            ASSERT_NE(item, nullptr) << page;
            item->setSize({420, 720});
            app.f.advance(1000);
            processEvents();
            EXPECT_TRUE(ui.problems().isEmpty()) << page << ": " << ui.report();
        }
    }
}
