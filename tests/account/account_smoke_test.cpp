#include "../ui/qml_smoke.h"
#include "account_fakes.h"

#include "l10n/message_lookup.h"
#include "support/run_task.h"
#include "ui/shell/theme/theme.h"

#include <QCoreApplication>
#include <QQuickItem>

#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(Kerravo_UiPlugin)

using namespace kerravo;
using kerravo::test::FakeAccount;

namespace {

void settle() {
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

QQuickItem *findItem(QQuickItem *item, const QString &name) {
    if (!item)
        return nullptr;
    if (item->objectName() == name)
        return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = findItem(child, name))
            return found;
    return nullptr;
}

// The pages' application: the fake panel and the manual clock.
struct Installed {
    FakeAccount f;
    Installed() {
        MessageLookup().load(QStringLiteral("en"));
        Clock::setInstance(&f.clock);
        AccountServices::setApplicationForTest(&f.services);
        AccountSession::setApplicationForTest(f.session.get());
    }
    ~Installed() {
        AccountSession::setApplicationForTest(nullptr);
        AccountServices::setApplicationForTest(nullptr);
        Clock::setInstance(nullptr);
    }
};

} // namespace

TEST(AccountSmoke, LoginPageRunsItsStartUpAndShowsTheForm) {
    for (const bool dark : {false, true}) {
        Theme::instance()->setDark(dark);
        Installed app;
        QQmlApplicationEngine engine;
        kerravo::test::QmlProblemWatch watch(engine);
        auto result = kerravo::test::loadQml(engine, QStringLiteral("pages/account/LoginPage.qml"));
        auto *page = qobject_cast<QQuickItem *>(result.root);
        ASSERT_NE(page, nullptr);
        page->setSize({420, 720});
        settle();
        QQuickItem *startup = findItem(page, QStringLiteral("loginStartup"));
        ASSERT_NE(startup, nullptr);
        EXPECT_TRUE(startup->isVisible());
        EXPECT_EQ(findItem(page, QStringLiteral("startupStatus"))->property("text").toString(),
                  QStringLiteral("Initializing..."));
        app.f.advance(1300);
        settle();
        EXPECT_FALSE(startup->isVisible());
        EXPECT_NE(findItem(page, QStringLiteral("loginButton")), nullptr);
        EXPECT_TRUE(watch.problems(result).isEmpty()) << watch.problems(result).join('\n').toStdString();
    }
    Theme::instance()->setDark(false);
}

TEST(AccountSmoke, OtherPagesLoadWithoutQmlProblems) {
    for (const char *page : {"RegisterPage", "ForgotPasswordPage", "MinePage", "AccountPlaceholderPage"}) {
        for (const bool signedIn : {false, true}) {
            Installed app;
            app.f.guestConfig = json{{"email_verify", 1}, {"is_invite_force", 1}};
            if (signedIn)
                test::runTask(
                    app.f.session->login(QStringLiteral("demo@kerravo.test"), QStringLiteral("demo12345")));
            QQmlApplicationEngine engine;
            kerravo::test::QmlProblemWatch watch(engine);
            auto result = kerravo::test::loadQml(engine, QStringLiteral("pages/account/%1.qml").arg(page));
            auto *item = qobject_cast<QQuickItem *>(result.root);
            ASSERT_NE(item, nullptr) << page;
            item->setSize({420, 720});
            app.f.advance(1000);
            settle();
            EXPECT_TRUE(watch.problems(result).isEmpty())
                << page << ": " << watch.problems(result).join('\n').toStdString();
        }
    }
}
