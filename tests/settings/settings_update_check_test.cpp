// The update check at start asks the panel, in each dialect, only while
// its setting is on and a user is signed in.

#include "settings_core.h"

using namespace kerravo;
using namespace kerravo::test;

class SettingsUpdateCheck : public DialectTest {};

TEST_P(SettingsUpdateCheck, AtStartThePanelsNewerVersionIsOfferedOnlyWhileTheSettingIsOn) {
    PanelSession s;
    ASSERT_TRUE(s.start(dialect(), demoState()));
    PlanService plans({s.auth.get(), s.prefs.get(), [] {}, &s.clock});
    SubscriptionService subscription({s.auth.get(), &plans, &s.clock});
    UpdateService updates({s.env(), &subscription, QStringLiteral("0.0.9"), QStringLiteral("9")});
    SettingsWorld world;
    int asks = 0;
    QString asked;
    AutoUpdateCheck check;
    check.enabled = [&] { return world.providers->appSettingProvider().state().autoCheckUpdate; };
    check.checkForRelease = [&] { return updates.checkForRelease(); };
    check.ask = [&](QString title, QString message, QString) -> QCoro::Task<bool> {
        ++asks;
        asked = title + QLatin1Char('|') + message;
        co_return false;
    };
    runTask(runAutoUpdateCheck(check), 20000);
    EXPECT_EQ(asks, 1);
    EXPECT_EQ(asked, "Discover the new version|v0.1.0 \n") << asked.toStdString();

    // Signed out, the check asks the panel for nothing: the panels give the
    // version only to a signed-in user's subscription token.
    {
        PanelSession out;
        ASSERT_TRUE(out.start(dialect(), demoState(), false));
        PlanService outPlans({out.auth.get(), out.prefs.get(), [] {}, &out.clock});
        SubscriptionService outSubscription({out.auth.get(), &outPlans, &out.clock});
        UpdateService signedOut({out.env(), &outSubscription, QStringLiteral("0.0.9"), QStringLiteral("9")});
        AutoUpdateCheck beforeLogin = check;
        beforeLogin.checkForRelease = [&] { return signedOut.checkForRelease(); };
        LogCapture logs;
        runTask(runAutoUpdateCheck(beforeLogin), 20000);
        EXPECT_EQ(asks, 1);
        EXPECT_TRUE(logs.contains(QStringLiteral("[UPDATE] 未登录，跳过版本检测")));
        for (const QString &request : out.panel.requests())
            EXPECT_FALSE(request.contains(QStringLiteral("getSubscribe")) ||
                         request.contains(QStringLiteral("getVersion")))
                << request.toStdString();
    }

    ApplicationSettingsPageState page;
    page.setUp();
    page.change("autoCheckUpdate", false);
    runTask(runAutoUpdateCheck(check), 20000);
    EXPECT_EQ(asks, 1);
}

INSTANTIATE_TEST_SUITE_P(Dialects, SettingsUpdateCheck, ::testing::Values("xboard", "v2board", "xiao"));
