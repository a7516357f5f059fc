// The update check at start asks the panel, in each dialect, only while
// its setting is on.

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

    ApplicationSettingsPageState page;
    page.setUp();
    page.change("autoCheckUpdate", false);
    runTask(runAutoUpdateCheck(check), 20000);
    EXPECT_EQ(asks, 1);
}

INSTANTIATE_TEST_SUITE_P(Dialects, SettingsUpdateCheck, ::testing::Values("xboard", "v2board", "xiao"));
