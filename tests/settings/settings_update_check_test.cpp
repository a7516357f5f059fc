// The update check at start asks the panel, in each dialect, only while
// its setting is on.

#include "settings_core.h"

using namespace kerravo;
using namespace kerravo::test;

// Adds nothing to the base: it gives these tests a suite name of their own, and dialect() comes
// from the parameter of each run.
class SettingsUpdateCheck : public DialectTest {};

TEST_P(SettingsUpdateCheck, AtStartThePanelsNewerVersionIsOfferedOnlyWhileTheSettingIsOn) {
    PanelSession s;
    ASSERT_TRUE(s.start(dialect(), demoState()));
    // The services point at one another: the subscription at the plans and the update service at
    // the subscription. Each is declared after what it points to, so it is also destroyed first.
    PlanService plans({s.auth.get(), s.prefs.get(), [] {}, &s.clock});
    SubscriptionService subscription({s.auth.get(), &plans, &s.clock});
    // 0.0.9 is lower than the panel's v0.1.0, so there is a version to offer.
    UpdateService updates({s.env(), &subscription, QStringLiteral("0.0.9"), QStringLiteral("9")});
    SettingsWorld world;
    int asks = 0;
    QString asked;
    // The hooks read the world and the counters by reference when they are called, so this one
    // check can be run again after the setting has changed.
    AutoUpdateCheck check{
        .enabled = [&] { return world.providers->appSettingProvider().state().autoCheckUpdate; },
        .checkForRelease = [&] { return updates.checkForRelease(); },
        .showDialog = [&](QString, QVariantMap properties) -> QCoro::Task<QVariant> {
            ++asks;
            asked = properties.value("title").toString() + QLatin1Char('|') +
                    properties.value("message").toString();
            // Answering false declines the offer; the run ends with one ask counted.
            co_return QVariant(false);
        },
        .openUrl = [](const QUrl &) {},
    };
    runTask(runAutoUpdateCheck(check), 20000);
    EXPECT_EQ(asks, 1);
    EXPECT_EQ(asked, "Discover the new version|v0.1.0 \n") << asked.toStdString();

    // Signed out, the version is asked without a token; the panel refuses
    // it and nothing is offered.
    {
        // The last argument starts the session signed out. It has a panel of its own, so the list
        // of requests searched below holds nothing from the first run.
        PanelSession out;
        ASSERT_TRUE(out.start(dialect(), demoState(), false));
        PlanService outPlans({out.auth.get(), out.prefs.get(), [] {}, &out.clock});
        SubscriptionService outSubscription({out.auth.get(), &outPlans, &out.clock});
        UpdateService signedOut({out.env(), &outSubscription, QStringLiteral("0.0.9"), QStringLiteral("9")});
        // A copy with just the source of the release replaced: it still adds to the same `asks`,
        // so a count that stays at 1 means no dialog was shown.
        AutoUpdateCheck beforeLogin = check;
        beforeLogin.checkForRelease = [&] { return signedOut.checkForRelease(); };
        LogCapture logs;
        runTask(runAutoUpdateCheck(beforeLogin), 20000);
        EXPECT_EQ(asks, 1);
        // The log lines say in turn: the current version, that no subscription token was found and
        // the request goes without one, the address asked, and that the API is unavailable with
        // status 403.
        EXPECT_TRUE(logs.contains(QStringLiteral("[UPDATE] 当前版本: 0.0.9 (9)")));
        EXPECT_TRUE(logs.contains(QStringLiteral("[UPDATE] 未获取到订阅token，将使用不带token的请求")));
        EXPECT_TRUE(logs.contains(QStringLiteral("[UPDATE] 从 ") + out.panel.baseUrl() +
                                  QStringLiteral("/api/v1/client/app/getVersion 获取版本信息...")));
        EXPECT_TRUE(logs.contains(QStringLiteral("[UPDATE] API不可用（状态码: 403）")));
        const QStringList requests = out.panel.requests();
        const auto version = std::find_if(requests.begin(), requests.end(), [](const QString &r) {
            return r.contains(QStringLiteral("getVersion"));
        });
        ASSERT_NE(version, requests.end());
        // The panel's own record ends with the status it gave, so the 403 in the log is checked
        // against what was really answered.
        EXPECT_TRUE(version->endsWith(QStringLiteral(" 403"))) << version->toStdString();
    }

    // The switch is turned off through the page and not in the provider, so this also shows that
    // the page's change reaches the state that `enabled` reads.
    ApplicationSettingsPageState page;
    page.setUp();
    page.change("autoCheckUpdate", false);
    runTask(runAutoUpdateCheck(check), 20000);
    EXPECT_EQ(asks, 1);
}

INSTANTIATE_TEST_SUITE_P(Dialects, SettingsUpdateCheck, ::testing::Values("xboard", "v2board", "xiao"));
