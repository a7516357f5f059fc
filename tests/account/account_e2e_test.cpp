#include "account_fakes.h"

#include "platform/memory_secret_store.h"
#include "runtime/event_bus.h"
#include "services/auth/auth_notifier.h"
#include "services/auth/auth_service.h"
#include "services/panel/panel_dialect.h"
#include "services/panel/traffic_stats_cache_service.h"
#include "services/panel/user_info_service.h"
#include "state/preferences_store.h"
#include "support/panel_process.h"
#include "support/run_task.h"
#include "ui/pages/account/login_page_state.h"
#include "ui/shell/router.h"
#include "ui/shell/session_state.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kerravo;
using kerravo::test::FakeAccount;
using kerravo::test::PanelProcess;
using kerravo::test::runTask;
using kerravo::test::waitUntil;

namespace {

QByteArray demoState() {
    QFile file(QStringLiteral(KERRAVO_SOURCE_DIR "/peers/panel/demo-state.json"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

PanelType panelTypeOf(const QString &dialect) {
    if (dialect == QLatin1String("xboard"))
        return PanelType::xboard;
    if (dialect == QLatin1String("v2board"))
        return PanelType::v2board;
    return PanelType::xiaoV2board;
}

// The account pages on a real panel: the authentication service over a
// memory secret store and a preferences file, the pages' other services
// from the fake (the panel address is the test panel's).
struct OnPanel {
    FakeAccount f;
    QTemporaryDir dir;
    MemorySecretStore secrets;
    std::unique_ptr<PreferencesStore> prefs;
    PanelConfigService config{nullptr};
    EventBus bus;
    std::unique_ptr<AuthService> auth;
    SessionState shellSession{nullptr};
    std::unique_ptr<AuthNotifier> notifier;
    Subscription signedIn;
    std::unique_ptr<TrafficStatsCacheService> traffic;
    std::unique_ptr<UserInfoService> userInfo;
    std::unique_ptr<AccountSession> session;

    OnPanel(const QString &dialect, const QString &baseUrl) {
        prefs = std::move(
            PreferencesStore::open(dir.filePath(QStringLiteral("prefs.json")), QStringLiteral("k.")).store);
        config.savePanelType(panelTypeOf(dialect));
        AuthService::Options o;
        o.secrets.read = [this](QString key) { return secrets.readSecret(key); };
        o.secrets.write = [this](QString key, QString value) { return secrets.writeSecret(key, value); };
        o.secrets.remove = [this](QString key) { return secrets.removeSecret(key); };
        o.preferences = prefs.get();
        o.address = PanelAddressSource::fixed(baseUrl);
        o.urlList = [](QString) -> QCoro::Task<QStringList> { co_return QStringList{}; };
        o.panelConfig = &config;
        o.bus = &bus;
        auth = std::make_unique<AuthService>(std::move(o));
        AuthNotifierOptions n;
        n.auth = auth.get();
        n.bus = &bus;
        n.isOffline = [] { return false; };
        n.initializeOnCreation = false;
        notifier = std::make_unique<AuthNotifier>(std::move(n));
        signedIn =
            notifier->listen([this](const AuthState &s) { shellSession.setLoggedIn(s.isLoggedIn); }, true);
        traffic = std::make_unique<TrafficStatsCacheService>(prefs.get());
        UserInfoService::Options u;
        u.auth = auth.get();
        u.cache = traffic.get();
        userInfo = std::make_unique<UserInfoService>(std::move(u));
        session = std::make_unique<AccountSession>(holderAccountBackend(*notifier, *auth, *userInfo));
        f.baseUrl = {baseUrl, std::nullopt};
    }
};

class AccountOnPanel : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override {
        dialect = QString::fromLatin1(GetParam());
        ASSERT_TRUE(panel.start(dialect, demoState()));
    }
    QString dialect;
    PanelProcess panel;
};

const QString demoEmail = QStringLiteral("demo@kerravo.test");
const QString demoPassword = QStringLiteral("demo12345");

} // namespace

TEST_P(AccountOnPanel, LoginReachesHomeAndLogoutReturnsToLogin) {
    OnPanel t(dialect, panel.baseUrl());
    Router router(&t.shellSession, nullptr);
    ASSERT_EQ(router.homeName(), QStringLiteral("/login"));

    LoginPageState page(*t.session, t.f.services, t.f.clock);
    QStringList toasts;
    QObject::connect(&page, &LoginPageState::toast, [&](const QString &kind, const QString &text, int, bool) {
        toasts << kind + ": " + text;
    });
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
    // Nothing remembered: the box was never ticked.
    EXPECT_FALSE(t.f.secrets.contains(QStringLiteral("saved_password")));

    // The traffic log of the signed-in user.
    const auto log = runTask(t.session->fetchTrafficLog(true));
    ASSERT_TRUE(log && *log);
    EXPECT_TRUE((**log).is_array());

    runTask(t.session->logout());
    EXPECT_FALSE(t.session->state().isLoggedIn);
    EXPECT_EQ(t.session->state().userInfo, json());
    EXPECT_EQ(router.homeName(), QStringLiteral("/login"));
    EXPECT_FALSE(t.secrets.secrets().contains(AuthService::tokenKey));
    EXPECT_FALSE(runTask(t.session->fetchTrafficLog(false)).value_or(std::nullopt).has_value());
}

INSTANTIATE_TEST_SUITE_P(Dialects, AccountOnPanel, ::testing::Values("xboard", "v2board", "xiao"));
