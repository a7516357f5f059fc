// The whole road against the real panel and the real core: login, the
// subscription imported as a profile, applied in the core, its groups
// visible; logout takes the profile and its file away again.

#define KERRAVO_AUTH_FIXTURE_NO_PRINTTO
#include "auth_fixture.h"
#include "l10n/app_messages.h"
#include "mini_controller.h"
#include "services/auth/auth_notifier.h"
#include "support/manual_clock.h"

using namespace kerravo;
using namespace kerravo::test;
using namespace std::chrono_literals;

namespace {

class EndToEnd : public AuthDialect {};

} // namespace

TEST_P(EndToEnd, LoginImportsTheSubscriptionIntoTheCoreAndLogoutTakesItAway) {
    RealCore core;
    ASSERT_TRUE(core.start());
    MiniController controller(core);
    Fixture f(dialect, panel.baseUrl());
    ManualClock clock;
    AuthNotifierOptions o{.isOffline = [] { return false; }};
    o.auth = f.auth.get();
    o.bus = &f.bus;
    o.clock = &clock;
    o.app = controller.hooks();
    o.initializeOnCreation = false;
    AuthNotifier session(std::move(o));
    std::vector<bool> imported;
    Subscription s = f.bus.onSubscriptionImported().listen([&](bool v) { imported.push_back(v); });

    // The holder's pauses (1 s after the import) pass on the manual clock,
    // 100 ms for every 20 ms of real time.
    const auto until = [&](auto pred) { return waitAdvancing(clock, pred); };

    ASSERT_EQ(runTask(session.login(demoEmail, demoPassword)), std::optional<bool>(true));
    ASSERT_TRUE(until([&] { return !imported.empty(); }));
    EXPECT_EQ(imported, std::vector<bool>{true}) << controller.events.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(session.state().importMessage, appMessages().syncDone());
    ASSERT_EQ(controller.profiles.size(), 1);
    const Profile profile = controller.profiles.first();
    EXPECT_EQ(controller.currentId, profile.id);
    EXPECT_TRUE(profile.url.startsWith(panel.baseUrl()));
    ASSERT_TRUE(profile.subscriptionInfo);
    EXPECT_GT(profile.subscriptionInfo->total, 0);
    // The core runs the profile: its groups are there, the global selector first.
    ASSERT_FALSE(controller.groups.isEmpty());
    EXPECT_EQ(controller.groups.first().name, QStringLiteral("GLOBAL"));
    EXPECT_GT(controller.groups.size(), 1);
    const QString document = *core.paths.profilePath(profile.id);
    EXPECT_TRUE(QFile::exists(document));

    runTask(session.logout());
    EXPECT_FALSE(session.state().isLoggedIn);
    EXPECT_TRUE(controller.profiles.isEmpty());
    EXPECT_FALSE(controller.currentId);
    EXPECT_TRUE(controller.groups.isEmpty());
    ASSERT_TRUE(until([&] { return controller.events.contains(QStringLiteral("cleared ") + profile.id); }));
    EXPECT_FALSE(QFile::exists(document));
    EXPECT_FALSE(f.secrets.secrets().contains(AuthService::tokenKey));
    const QByteArray prefs = f.prefsFile();
    // The subscription's token: XBoard's last path segment, V2Board's query.
    const QUrl url(profile.url);
    const QString subToken = url.hasQuery() ? url.query() : url.path().section(u'/', -1);
    ASSERT_FALSE(subToken.isEmpty());
    EXPECT_FALSE(prefs.contains(subToken.toUtf8()));
}

INSTANTIATE_TEST_SUITE_P(Dialects, EndToEnd, ::testing::Values("xboard", "v2board", "xiao"));
