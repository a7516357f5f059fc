#include "services/auth/auth_notifier.h"
#include "services/auth/auth_service.h"

#include "platform/memory_secret_store.h"
#include "runtime/event_bus.h"
#include "state/preferences_store.h"
#include "support/panel_process.h"
#include "support/run_task.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kerravo;
using kerravo::test::PanelProcess;
using kerravo::test::runTask;
using kerravo::test::waitUntil;

namespace {

json demoState() {
    QFile file(QStringLiteral(KERRAVO_SOURCE_DIR "/peers/panel/demo-state.json"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return json::parse(file.readAll().toStdString());
}

PanelType panelTypeOf(const QString &dialect) {
    if (dialect == QLatin1String("xboard"))
        return PanelType::xboard;
    if (dialect == QLatin1String("v2board"))
        return PanelType::v2board;
    return PanelType::xiaoV2board;
}

HttpResponse answer(int status, json data) {
    HttpResponse r;
    r.status = status;
    r.data = std::move(data);
    return r;
}

// One service over a memory secret store, a preferences file and its own bus,
// pointed at `first` with `alternatives` as the address list.
struct Fixture {
    QTemporaryDir dir;
    MemorySecretStore secrets;
    std::unique_ptr<PreferencesStore> prefs;
    PanelConfigService config{nullptr};
    EventBus bus;
    QStringList switchedTo;
    std::unique_ptr<AuthService> auth;
    std::vector<bool> loginEvents;
    int tokenInvalid = 0;
    int tokenRefreshed = 0;
    Subscription s1, s2, s3;

    Fixture(const QString &dialect, QString first, QStringList alternatives = {}) {
        prefs = std::move(
            PreferencesStore::open(dir.filePath(QStringLiteral("prefs.json")), QStringLiteral("k.")).store);
        config.savePanelType(panelTypeOf(dialect));
        AuthService::Options o;
        o.secrets.read = [this](QString key) { return secrets.readSecret(key); };
        o.secrets.write = [this](QString key, QString value) { return secrets.writeSecret(key, value); };
        o.secrets.remove = [this](QString key) { return secrets.removeSecret(key); };
        o.preferences = prefs.get();
        o.address = PanelAddressSource::fixed(first);
        o.urlList = [alternatives](QString) -> QCoro::Task<QStringList> { co_return alternatives; };
        o.forceSwitchBaseUrl = [this](QString url) { switchedTo << url; };
        o.panelConfig = &config;
        o.bus = &bus;
        auth = std::make_unique<AuthService>(std::move(o));
        s1 = bus.loginStateStream().listen([this](bool v) { loginEvents.push_back(v); });
        s2 = bus.tokenInvalidStream().listen([this] { ++tokenInvalid; });
        s3 = bus.tokenRefreshedStream().listen([this] { ++tokenRefreshed; });
    }

    QByteArray prefsFile() const {
        QFile f(prefs->path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

class AuthDialect : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override {
        dialect = QString::fromLatin1(GetParam());
        ASSERT_TRUE(panel.start(dialect, QByteArray::fromStdString(demoState().dump())));
    }
    QString dialect;
    PanelProcess panel;
};

const QString demoEmail = QStringLiteral("demo@kerravo.test");
const QString demoPassword = QStringLiteral("demo12345");

} // namespace

TEST_P(AuthDialect, LoginStoresTokenOnlyInSecretStore) {
    Fixture f(dialect, panel.baseUrl());
    const auto result = runTask(f.auth->loginWithFallback(demoEmail, demoPassword));
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->success) << result->message.toStdString();
    EXPECT_EQ(result->message, QStringLiteral("登录成功"));
    const QString token = f.secrets.secrets().value(AuthService::tokenKey);
    EXPECT_FALSE(token.isEmpty());
    EXPECT_TRUE(waitUntil([&] { return !f.loginEvents.empty(); }));
    EXPECT_EQ(f.loginEvents, std::vector<bool>{true});
    EXPECT_EQ(f.prefs->getString(AuthService::userEmailKey), demoEmail);
    EXPECT_FALSE(f.prefsFile().contains(token.toUtf8()));

    // The token opens the user's own endpoints.
    const auto info = runTask(f.auth->send({.path = QStringLiteral("/api/v1/user/info")}));
    ASSERT_TRUE(info && info->isOk());
    EXPECT_EQ(info->response().status, 200);
    EXPECT_EQ(f.tokenInvalid, 0);

    // Logout's part: nothing of the session stays.
    runTask(f.auth->clearSession());
    EXPECT_FALSE(f.secrets.secrets().contains(AuthService::tokenKey));
    EXPECT_FALSE(f.prefs->getString(AuthService::userEmailKey));
}

TEST_P(AuthDialect, WrongPasswordIsDefinitive) {
    Fixture f(dialect, panel.baseUrl(), {QStringLiteral("http://127.0.0.1:0")});
    const auto result = runTask(f.auth->loginWithFallback(demoEmail, QStringLiteral("wrong")));
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->success);
    // The panel's own refusal, and no other address tried.
    EXPECT_FALSE(result->message.isEmpty());
    EXPECT_NE(result->message, QStringLiteral("账号或密码错误"));
    EXPECT_TRUE(f.switchedTo.isEmpty());
    EXPECT_TRUE(f.loginEvents.empty());
    EXPECT_FALSE(f.secrets.secrets().contains(AuthService::tokenKey));
}

TEST_P(AuthDialect, FirstAddressFailsSecondAnswers) {
    // Nothing listens on port 0: the connection fails at once.
    Fixture f(dialect, QStringLiteral("http://127.0.0.1:0"), {panel.baseUrl()});
    const auto result = runTask(f.auth->loginWithFallback(demoEmail, demoPassword));
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->success) << result->message.toStdString();
    EXPECT_EQ(f.switchedTo, QStringList{panel.baseUrl()});
}

TEST_P(AuthDialect, HtmlInterceptionPageTriesTheNextAddress) {
    json state = demoState();
    state["overrides"] = json::array({{{"path", "/api/v1/passport/auth/login"},
                                       {"status", 200},
                                       {"text", "<!DOCTYPE html><html>blocked</html>"}}});
    PanelProcess intercepted;
    ASSERT_TRUE(intercepted.start(dialect, QByteArray::fromStdString(state.dump())));

    Fixture alone(dialect, intercepted.baseUrl());
    const auto blocked = runTask(alone.auth->login(alone.auth->client(), demoEmail, demoPassword));
    ASSERT_TRUE(blocked);
    EXPECT_FALSE(blocked->definitive);
    EXPECT_EQ(blocked->result.message, QStringLiteral("网络连接被拦截，正在尝试其他线路..."));
    ASSERT_TRUE(blocked->result.data);
    EXPECT_TRUE(QString::fromStdString((*blocked->result.data)["tech_details"].get<std::string>())
                    .startsWith(QStringLiteral("状态码: 200\n诊断: HTML拦截页面\n时间: ")));

    Fixture f(dialect, intercepted.baseUrl(), {panel.baseUrl()});
    const auto result = runTask(f.auth->loginWithFallback(demoEmail, demoPassword));
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->success) << result->message.toStdString();
}

TEST_P(AuthDialect, RefusedTokenWithoutSavedCredentialsForcesLogout) {
    Fixture f(dialect, panel.baseUrl());
    runTask(f.auth->saveToken(QStringLiteral("stale-token")));
    const auto info = runTask(f.auth->send({.path = QStringLiteral("/api/v1/user/info")}));
    ASSERT_TRUE(info);
    ASSERT_TRUE(waitUntil([&] { return !f.auth->reloginInProgress() && f.tokenInvalid > 0; }));
    EXPECT_EQ(f.tokenInvalid, 1);
    EXPECT_EQ(f.secrets.secrets().value(AuthService::tokenKey), QString());
}

TEST_P(AuthDialect, RefusedTokenWithSavedCredentialsLogsInSilently) {
    Fixture f(dialect, panel.baseUrl());
    f.prefs->setBool(AuthService::rememberMeKey, true);
    f.prefs->setString(AuthService::savedEmailKey, demoEmail);
    runTask(f.secrets.writeSecret(AuthService::savedPasswordKey, demoPassword));
    runTask(f.auth->saveToken(QStringLiteral("stale-token")));
    runTask(f.auth->send({.path = QStringLiteral("/api/v1/user/info")}));
    ASSERT_TRUE(waitUntil(
        [&] { return f.tokenRefreshed > 0 && !f.auth->reloginInProgress() && f.loginEvents.size() >= 2; }));
    EXPECT_EQ(f.loginEvents, (std::vector<bool>{true, true}));
    EXPECT_EQ(f.tokenInvalid, 0);
    const QString token = f.secrets.secrets().value(AuthService::tokenKey);
    EXPECT_FALSE(token.isEmpty());
    EXPECT_NE(token, QStringLiteral("stale-token"));
    EXPECT_FALSE(f.prefsFile().contains(demoPassword.toUtf8()));
}

TEST_P(AuthDialect, FailedSilentReloginForcesLogout) {
    Fixture f(dialect, panel.baseUrl());
    f.prefs->setBool(AuthService::rememberMeKey, true);
    f.prefs->setString(AuthService::savedEmailKey, demoEmail);
    runTask(f.secrets.writeSecret(AuthService::savedPasswordKey, QStringLiteral("changed-since")));
    runTask(f.auth->saveToken(QStringLiteral("stale-token")));
    runTask(f.auth->send({.path = QStringLiteral("/api/v1/user/info")}));
    ASSERT_TRUE(waitUntil([&] { return f.tokenInvalid > 0 && !f.auth->reloginInProgress(); }));
    EXPECT_EQ(f.tokenRefreshed, 0);
    EXPECT_EQ(f.secrets.secrets().value(AuthService::tokenKey), QString());
}

INSTANTIATE_TEST_SUITE_P(Dialects, AuthDialect, ::testing::Values("xboard", "v2board", "xiao"));

TEST(AuthService, UnauthenticatedAnswers) {
    struct Case {
        int status;
        json body;
        bool unauthenticated;
    } cases[] = {
        {401, json::object(), true},
        {403, json{{"message", "未登录或登陆已过期"}}, true},
        {403, json{{"status", "fail"}, {"message", "未登录或登陆已过期"}, {"data", nullptr}}, true},
        {403, json::object(), false},                          // a blocked address
        {403, json("<html>Forbidden</html>"), false},          // an interception page
        {403, json{{"message", "该账户已被停止使用"}}, false}, // a banned account is no session loss
        {200, json{{"message", "未登录"}}, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(AuthService::isUnauthenticated(answer(c.status, c.body)), c.unauthenticated)
            << c.body.dump();
}

TEST(AuthService, FallbackOrderAndIpLiterals) {
    EXPECT_TRUE(AuthService::isIpAddressUrl(QStringLiteral("https://999.1.1.1:8443/x")));
    EXPECT_FALSE(AuthService::isIpAddressUrl(QStringLiteral("https://panel.example.com")));
    EXPECT_FALSE(AuthService::isIpAddressUrl(QStringLiteral("::not a url")));
    EXPECT_EQ(AuthService::fallbackScore(QStringLiteral("https://1.2.3.4")), 100);
    EXPECT_EQ(AuthService::fallbackScore(QStringLiteral("https://panel.example.com")), 50);
    EXPECT_EQ(AuthService::fallbackScore(QStringLiteral("https://x.Workers.dev")), 0);
}

TEST_P(AuthDialect, SessionFollowsLoginForcedLogoutAndLogout) {
    Fixture f(dialect, panel.baseUrl());
    std::vector<bool> shown;
    AuthNotifier session(
        {.auth = f.auth.get(), .bus = &f.bus, .onLoggedInChanged = [&](bool v) { shown.push_back(v); }});
    runTask(session.checkLoginStatus());
    EXPECT_FALSE(session.isLoggedIn());

    const auto result = runTask(session.login(demoEmail, demoPassword));
    ASSERT_TRUE(result && result->success);
    EXPECT_TRUE(session.isLoggedIn());

    // The panel stops knowing the token and nothing is saved to log in again.
    runTask(f.auth->saveToken(QStringLiteral("stale-token")));
    runTask(f.auth->send({.path = QStringLiteral("/api/v1/user/info")}));
    ASSERT_TRUE(waitUntil([&] { return !session.isLoggedIn(); }));

    ASSERT_TRUE(runTask(session.login(demoEmail, demoPassword)));
    EXPECT_TRUE(session.isLoggedIn());
    runTask(session.logout());
    EXPECT_FALSE(session.isLoggedIn());
    EXPECT_EQ(shown, (std::vector<bool>{true, false, true, false}));
    EXPECT_TRUE(waitUntil([&] { return !f.loginEvents.empty() && !f.loginEvents.back(); }));
    EXPECT_FALSE(f.secrets.secrets().contains(AuthService::tokenKey));
    const QByteArray prefs = f.prefsFile();
    EXPECT_FALSE(prefs.contains("auth_token"));
    EXPECT_FALSE(prefs.contains(demoPassword.toUtf8()));
}

TEST_P(AuthDialect, EmailCodeAndPasswordReset) {
    Fixture f(dialect, panel.baseUrl());
    const auto sent = runTask(f.auth->sendEmailVerify(demoEmail));
    ASSERT_TRUE(sent);
    EXPECT_TRUE(sent->success) << sent->message.toStdString();
    const std::optional<QString> code = panel.emailCode(demoEmail);
    ASSERT_TRUE(code);

    // A refusal reads as a failure with the panel's text, never the success text.
    const auto refused =
        runTask(f.auth->resetPassword(demoEmail, QStringLiteral("new-pass-1"), QStringLiteral("000000x")));
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->success);
    EXPECT_FALSE(refused->message.isEmpty());
    EXPECT_NE(refused->message, QStringLiteral("密码重置成功"));

    // The panels answer success with their own envelope ("data": true or the
    // XBoard status), which must read as success.
    const auto reset = runTask(f.auth->resetPassword(demoEmail, QStringLiteral("new-pass-1"), *code));
    ASSERT_TRUE(reset);
    EXPECT_TRUE(reset->success) << reset->message.toStdString();
    const auto login = runTask(f.auth->loginWithFallback(demoEmail, QStringLiteral("new-pass-1")));
    ASSERT_TRUE(login);
    EXPECT_TRUE(login->success) << login->message.toStdString();
}

TEST_P(AuthDialect, RegisterAndGuestConfig) {
    Fixture f(dialect, panel.baseUrl());
    const auto config = runTask(f.auth->fetchGuestConfig());
    ASSERT_TRUE(config);
    EXPECT_TRUE(config->is_object() && !config->empty()) << config->dump();

    ASSERT_TRUE(runTask(f.auth->sendEmailVerify(QStringLiteral("fresh@example.com"))));
    const std::optional<QString> code = panel.emailCode(QStringLiteral("fresh@example.com"));
    ASSERT_TRUE(code);
    const auto made = runTask(
        f.auth->registerAccount(QStringLiteral("fresh@example.com"), QStringLiteral("pass-12345"), *code));
    ASSERT_TRUE(made);
    EXPECT_TRUE(made->success) << made->message.toStdString();
    const auto again = runTask(
        f.auth->registerAccount(QStringLiteral("fresh@example.com"), QStringLiteral("pass-12345"), *code));
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->success);
}
