/*
 * Runs the authentication service against a panel process in each of three dialects, and checks
 * its static helpers without a panel. SetUp starts a new panel from the demo state for each test,
 * so a password changed or an account made in one does not reach the next. The tests drive the
 * service through runTask and then look at the secret store, the preferences file, the bus events
 * counted by the fixture and the panel's request log. Bus events and re-logins finish on the event
 * loop, so they are awaited with waitUntil before being checked.
 */
#include "auth_fixture.h"
#include "l10n/app_messages.h"

#include <algorithm>

using namespace kerravo;
using namespace kerravo::test;

// Follows one session from login to clearing: the token may exist in the secret store only, while
// the email goes to the preferences.
TEST_P(AuthDialect, LoginStoresTokenOnlyInSecretStore) {
    Fixture f(dialect, panel.baseUrl());
    const auto result = runTask(f.auth->loginWithFallback(demoEmail, demoPassword));
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->success) << result->message.toStdString();
    EXPECT_EQ(result->message, appMessages().loginSucceeded());
    const QString token = f.secrets.secrets().value(AuthService::tokenKey);
    EXPECT_FALSE(token.isEmpty());
    // The event may come after the login has returned, so it is awaited; the next check then finds
    // exactly one.
    EXPECT_TRUE(waitUntil([&] { return !f.loginEvents.empty(); }));
    EXPECT_EQ(f.loginEvents, std::vector<bool>{true});
    EXPECT_EQ(f.prefs->getString(AuthService::userEmailKey), demoEmail);
    // Looks for the token's bytes in the file as it is on disk, so a copy under any key of the
    // preferences would be found.
    EXPECT_FALSE(f.prefsFile().contains(token.toUtf8()));

    // The token opens the user's own endpoints.
    const auto info = runTask(f.auth->send({.path = QStringLiteral("/api/v1/user/info")}));
    ASSERT_TRUE(info && info->isOk());
    EXPECT_EQ(info->response().status, 200);
    EXPECT_EQ(f.tokenInvalid, 0);

    // Logout's part: nothing of the session stays.
    runTask(f.auth->clearSession());
    // The key itself must be gone. An emptied token would not do, since a stored empty token is
    // still sent as a header.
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
    // The text must not be the application's own wording for wrong credentials, which would hide
    // what the panel said.
    EXPECT_NE(result->message, appMessages().loginWrongCredentials());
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
    // The switch is reported once and names the address that answered.
    EXPECT_EQ(f.switchedTo, QStringList{panel.baseUrl()});
}

TEST_P(AuthDialect, HtmlInterceptionPageTriesTheNextAddress) {
    json state = demoState();
    // The override replaces the login's answer with a 200 that carries HTML, so the status alone
    // cannot give the page away.
    state["overrides"] = json::array({{{"path", "/api/v1/passport/auth/login"},
                                       {"status", 200},
                                       {"text", "<!DOCTYPE html><html>blocked</html>"}}});
    // A second process with the altered state; the suite's own panel stays unaltered and serves as
    // the next address further down.
    PanelProcess intercepted;
    ASSERT_TRUE(intercepted.start(dialect, QByteArray::fromStdString(state.dump())));

    // With no alternatives, and through login() instead of loginWithFallback(), the verdict on a
    // single attempt can be seen before any fallback acts on it.
    Fixture alone(dialect, intercepted.baseUrl());
    const auto blocked = runTask(alone.auth->login(alone.auth->client(), demoEmail, demoPassword));
    ASSERT_TRUE(blocked);
    // Not definitive means that another address may still succeed. A wrong password is the
    // opposite case, where the search stops.
    EXPECT_FALSE(blocked->definitive);
    EXPECT_EQ(blocked->result.message, appMessages().loginInterceptedTryingOther());
    ASSERT_TRUE(blocked->result.data);
    // Compared only up to the time, which differs from run to run.
    EXPECT_TRUE(QString::fromStdString((*blocked->result.data)["tech_details"].get<std::string>())
                    .startsWith(QStringLiteral("Status code: 200\nDiagnosis: HTML block page\nTime: ")));

    Fixture f(dialect, intercepted.baseUrl(), {panel.baseUrl()});
    const auto result = runTask(f.auth->loginWithFallback(demoEmail, demoPassword));
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->success) << result->message.toStdString();
}

TEST_P(AuthDialect, RefusedTokenWithoutSavedCredentialsForcesLogout) {
    Fixture f(dialect, panel.baseUrl());
    // Only the token is stored, without switch, email or password, so the refusal leaves nothing
    // to sign in with.
    runTask(f.auth->saveToken(QStringLiteral("stale-token")));
    const auto info = runTask(f.auth->send({.path = QStringLiteral("/api/v1/user/info")}));
    ASSERT_TRUE(info);
    // The re-login may still be running when the refused request returns, so both its end and the
    // event are awaited.
    ASSERT_TRUE(waitUntil([&] { return !f.auth->reloginInProgress() && f.tokenInvalid > 0; }));
    EXPECT_EQ(f.tokenInvalid, 1);
    EXPECT_EQ(f.secrets.secrets().value(AuthService::tokenKey), QString());
}

// Credentials kept without the switch stored as on (absent or off) start no
// silent sign-in: the refused token ends the session.
TEST_P(AuthDialect, SavedCredentialsWithoutTheSwitchStoredOnAreNotUsed) {
    // The empty optional leaves the switch unwritten and false writes it as off; the two must act
    // alike.
    for (const std::optional<bool> remember : {std::optional<bool>(), std::optional<bool>(false)}) {
        Fixture f(dialect, panel.baseUrl());
        if (remember)
            f.prefs->setBool(AuthService::rememberMeKey, *remember);
        f.prefs->setString(AuthService::savedEmailKey, demoEmail);
        runTask(f.secrets.writeSecret(AuthService::savedPasswordKey, demoPassword));
        runTask(f.auth->saveToken(QStringLiteral("stale-token")));
        runTask(f.auth->send({.path = QStringLiteral("/api/v1/user/info")}));
        ASSERT_TRUE(waitUntil([&] { return f.tokenInvalid > 0 && !f.auth->reloginInProgress(); }));
        EXPECT_EQ(f.tokenRefreshed, 0);
        // A logout event is allowed but not required. What must not appear is a last event that
        // says logged in.
        EXPECT_TRUE(f.loginEvents.empty() || !f.loginEvents.back());
        EXPECT_EQ(f.secrets.secrets().value(AuthService::tokenKey), QString());
    }
}

TEST_P(AuthDialect, RefusedTokenWithSavedCredentialsLogsInSilently) {
    Fixture f(dialect, panel.baseUrl());
    f.prefs->setBool(AuthService::rememberMeKey, true);
    f.prefs->setString(AuthService::savedEmailKey, demoEmail);
    runTask(f.secrets.writeSecret(AuthService::savedPasswordKey, demoPassword));
    runTask(f.auth->saveToken(QStringLiteral("stale-token")));
    runTask(f.auth->send({.path = QStringLiteral("/api/v1/user/info")}));
    // The refresh, the end of the re-login and the login events need not come at the same moment,
    // so all three are awaited to keep the exact comparison below from running early.
    ASSERT_TRUE(waitUntil(
        [&] { return f.tokenRefreshed > 0 && !f.auth->reloginInProgress() && f.loginEvents.size() >= 2; }));
    // The test makes no login of its own, so both events come from the silent re-login.
    EXPECT_EQ(f.loginEvents, (std::vector<bool>{true, true}));
    EXPECT_EQ(f.tokenInvalid, 0);
    const QString token = f.secrets.secrets().value(AuthService::tokenKey);
    EXPECT_FALSE(token.isEmpty());
    // A token that is merely present proves nothing here, as the stale one was stored too; it must
    // have been replaced.
    EXPECT_NE(token, QStringLiteral("stale-token"));
    EXPECT_FALSE(f.prefsFile().contains(demoPassword.toUtf8()));
}

TEST_P(AuthDialect, FailedSilentReloginForcesLogout) {
    Fixture f(dialect, panel.baseUrl());
    f.prefs->setBool(AuthService::rememberMeKey, true);
    f.prefs->setString(AuthService::savedEmailKey, demoEmail);
    // The switch is on and the credentials are complete, but the panel refuses this password, so
    // the re-login starts and fails.
    runTask(f.secrets.writeSecret(AuthService::savedPasswordKey, QStringLiteral("changed-since")));
    runTask(f.auth->saveToken(QStringLiteral("stale-token")));
    runTask(f.auth->send({.path = QStringLiteral("/api/v1/user/info")}));
    ASSERT_TRUE(waitUntil([&] { return f.tokenInvalid > 0 && !f.auth->reloginInProgress(); }));
    EXPECT_EQ(f.tokenRefreshed, 0);
    EXPECT_EQ(f.secrets.secrets().value(AuthService::tokenKey), QString());
}

// An explicit logout ends the session for good: answers to requests still
// under way, or a re-login already running, never sign the user in again.
TEST_P(AuthDialect, AfterALogoutNothingSignsTheUserInAgain) {
    Fixture f(dialect, panel.baseUrl());
    f.prefs->setBool(AuthService::rememberMeKey, true);
    f.prefs->setString(AuthService::savedEmailKey, demoEmail);
    runTask(f.secrets.writeSecret(AuthService::savedPasswordKey, demoPassword));

    // A re-login under way when the user signs out.
    runTask(f.auth->saveToken(QStringLiteral("stale-token")));
    runTask(f.auth->send({.path = QStringLiteral("/api/v1/user/info")}));
    // Makes sure the logout really meets a running re-login; without it the test could pass
    // without trying the race.
    ASSERT_TRUE(f.auth->reloginInProgress());
    runTask(f.auth->logout());
    // The re-login is left to come to its end, so a token it might still store would show in the
    // checks below.
    ASSERT_TRUE(waitUntil([&] { return !f.auth->reloginInProgress(); }));

    // A request of the ended session after the logout: answered here, and that is all.
    const auto late = runTask(f.auth->send({.path = QStringLiteral("/api/v1/user/info")}));
    ASSERT_TRUE(late);
    // A successful result is mapped to unknown, which fails the comparison without asking a
    // success for its error.
    EXPECT_EQ(late->isOk() ? HttpErrorKind::unknown : late->error().kind, HttpErrorKind::cancel);
    EXPECT_FALSE(f.auth->reloginInProgress());
    // The predicate is never true, so this is a 300 ms pause with the event loop running, in which
    // a late re-login would show itself.
    waitUntil([] { return false; }, 300);
    EXPECT_FALSE(f.auth->reloginInProgress());
    EXPECT_EQ(f.tokenRefreshed, 0);
    EXPECT_EQ(f.secrets.secrets().value(AuthService::tokenKey), QString());
    ASSERT_FALSE(f.loginEvents.empty());
    EXPECT_FALSE(f.loginEvents.back());
    // No login was made by hand, so a single true event would mean that the re-login had signed
    // the user in again.
    EXPECT_EQ(std::count(f.loginEvents.begin(), f.loginEvents.end(), true), 0);
}

// After a logout the ended session's requests never reach the panel: one
// still on its way is cut (the network may already have carried it: its
// answer is not read), the refresh begun during the sign-out is answered
// here; the next login's requests go out again.
TEST_P(AuthDialect, TheEndedSessionsRequestsDoNotReachThePanel) {
    Fixture f(dialect, panel.baseUrl());
    f.prefs->setBool(AuthService::rememberMeKey, true);
    f.prefs->setString(AuthService::savedEmailKey, demoEmail);
    runTask(f.secrets.writeSecret(AuthService::savedPasswordKey, demoPassword));
    const auto signedIn = runTask(f.auth->loginWithFallback(demoEmail, demoPassword));
    ASSERT_TRUE(signedIn && signedIn->success);
    // Makes a new call each time, because one is sent before the sign-out and another after the
    // next login.
    const auto userInfo = [] { return PanelCall{.path = QStringLiteral("/api/v1/user/info")}; };

    // QCoro tasks start running when they are made, so the order of these lines is the scenario:
    // this request is sent first, then the sign-out begins, then the refresh comes in while it
    // runs.
    QCoro::Task<HttpResult> underWay = f.auth->send(userInfo());
    QCoro::Task<> signingOut = f.auth->logout();
    // The page's refresh while the sign-out still runs.
    QCoro::Task<HttpResult> notices = f.auth->send({.path = QStringLiteral("/api/v1/user/notice/fetch")});
    QCoro::Task<HttpResult> traffic =
        f.auth->send({.path = QStringLiteral("/api/v1/user/stat/getTrafficLog")});
    QCoro::Task<HttpResult> subscribe = f.auth->send({.path = QStringLiteral("/api/v1/user/getSubscribe")});
    runTask(std::move(signingOut));
    // Marks the end of the sign-out in the panel's log; lines after this index arrived later.
    const qsizetype seenAtSignOut = panel.requests().size();
    // Tasks can be moved but not copied, so the list holds pointers and each task is moved out
    // when its turn comes.
    for (QCoro::Task<HttpResult> *task : {&underWay, &notices, &traffic, &subscribe}) {
        const auto result = runTask(std::move(*task));
        ASSERT_TRUE(result);
        EXPECT_EQ(result->isOk() ? HttpErrorKind::unknown : result->error().kind, HttpErrorKind::cancel);
    }
    waitUntil([] { return false; }, 300);
    // Only one user/info line is forgiven, as removeOne() takes out a single match; a second one
    // would still fail the test.
    QStringList late = panel.requests().mid(seenAtSignOut);
    late.removeOne(QStringLiteral("GET /api/v1/user/info 200")); // the one under way, if it got out
    EXPECT_TRUE(late.isEmpty()) << late.join(QLatin1String(", ")).toStdString();
    // Searches the whole log, not just the part after the sign-out, since the refresh requests
    // were made before it had finished.
    for (const QString &line : panel.requests())
        EXPECT_FALSE(line.contains(QLatin1String("notice/fetch")) ||
                     line.contains(QLatin1String("getTrafficLog")) ||
                     line.contains(QLatin1String("getSubscribe")))
            << line.toStdString();
    EXPECT_FALSE(f.auth->reloginInProgress());
    EXPECT_EQ(f.tokenInvalid, 0);
    EXPECT_EQ(f.tokenRefreshed, 0);
    // The one event is the login at the top of the test.
    EXPECT_EQ(std::count(f.loginEvents.begin(), f.loginEvents.end(), true), 1);

    // The next session's requests go out.
    const auto again = runTask(f.auth->loginWithFallback(demoEmail, demoPassword));
    ASSERT_TRUE(again && again->success);
    const auto fresh = runTask(f.auth->send(userInfo()));
    ASSERT_TRUE(fresh && fresh->isOk());
    EXPECT_EQ(fresh->response().status, 200);
}

// What any visitor may ask is no part of a session: after a sign-out the
// registration form's configuration, a code and the password reset still
// reach the panel.
TEST_P(AuthDialect, GuestRequestsReachThePanelAfterASignOut) {
    Fixture f(dialect, panel.baseUrl());
    const auto signedIn = runTask(f.auth->loginWithFallback(demoEmail, demoPassword));
    ASSERT_TRUE(signedIn && signedIn->success);
    runTask(f.auth->logout());

    const auto config = runTask(f.auth->fetchGuestConfig());
    ASSERT_TRUE(config);
    EXPECT_FALSE(config->empty());
    const auto code = runTask(f.auth->sendEmailVerify(demoEmail));
    ASSERT_TRUE(code);
    EXPECT_TRUE(code->success) << code->message.toStdString();
    // The code is made up and the panel may refuse it, so success is not asked for: the message
    // must merely not be that of a request cancelled here, and the log must show that it arrived.
    const auto reset =
        runTask(f.auth->resetPassword(demoEmail, QStringLiteral("new-password-1"), QStringLiteral("000000")));
    ASSERT_TRUE(reset);
    EXPECT_NE(reset->message, QStringLiteral("cancelled"));
    const QString requests = panel.requests().join(QLatin1Char(' '));
    for (const char *path : {"/guest/comm/config", "/passport/comm/sendEmailVerify", "/passport/auth/forget"})
        EXPECT_TRUE(requests.contains(QLatin1String(path))) << path << " " << requests.toStdString();
}

// Applies to the AuthDialect tests below this line too, as GoogleTest pairs tests with values when
// the run starts, whatever their place in the file.
INSTANTIATE_TEST_SUITE_P(Dialects, AuthDialect, ::testing::Values("xboard", "v2board", "xiao"));

TEST(AuthService, UnauthenticatedAnswers) {
    // A 401 counts whatever its body. A 403 counts only with a message that says the login is
    // missing or expired, and a 200 does not count even with such words.
    struct Case {
        int status;
        json body;
        bool unauthenticated;
    } cases[] = {
        {401, json::object(), true},
        {403, json{{"message", "未登录或登陆已过期"}}, true},
        {403, json{{"status", "fail"}, {"message", "未登录或登陆已过期"}, {"data", nullptr}}, true},
        {403, json{{"message", "Unauthenticated"}}, true},     // the same refusal to an English request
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
    // The numbers are not checked for range: 999 is no valid octet, yet four dotted groups are
    // enough, and port and path do not matter.
    EXPECT_TRUE(AuthService::isIpAddressUrl(QStringLiteral("https://999.1.1.1:8443/x")));
    EXPECT_FALSE(AuthService::isIpAddressUrl(QStringLiteral("https://panel.example.com")));
    EXPECT_FALSE(AuthService::isIpAddressUrl(QStringLiteral("::not a url")));
    EXPECT_EQ(AuthService::fallbackScore(QStringLiteral("https://1.2.3.4")), 100);
    EXPECT_EQ(AuthService::fallbackScore(QStringLiteral("https://panel.example.com")), 50);
    // The capital W shows that the host is compared without regard to case. The three scores are
    // 100 for an IP literal, 50 for a plain domain and 0 for this one.
    EXPECT_EQ(AuthService::fallbackScore(QStringLiteral("https://x.Workers.dev")), 0);
}

TEST_P(AuthDialect, EmailCodeAndPasswordReset) {
    Fixture f(dialect, panel.baseUrl());
    const auto sent = runTask(f.auth->sendEmailVerify(demoEmail));
    ASSERT_TRUE(sent);
    EXPECT_TRUE(sent->success) << sent->message.toStdString();
    // Takes the code from the panel process in place of a mailbox; it is empty if none was issued
    // for this address.
    const std::optional<QString> code = panel.emailCode(demoEmail);
    ASSERT_TRUE(code);

    // A refusal reads as a failure with the panel's text, never the success text.
    const auto refused =
        runTask(f.auth->resetPassword(demoEmail, QStringLiteral("new-pass-1"), QStringLiteral("000000x")));
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->success);
    EXPECT_FALSE(refused->message.isEmpty());
    EXPECT_NE(refused->message, appMessages().passwordResetSucceeded());

    // The panels answer success with their own envelope ("data": true or the
    // XBoard status), which must read as success.
    const auto reset = runTask(f.auth->resetPassword(demoEmail, QStringLiteral("new-pass-1"), *code));
    ASSERT_TRUE(reset);
    EXPECT_TRUE(reset->success) << reset->message.toStdString();
    // The panel's word is not enough; a login with the new password proves that the change took
    // effect.
    const auto login = runTask(f.auth->loginWithFallback(demoEmail, QStringLiteral("new-pass-1")));
    ASSERT_TRUE(login);
    EXPECT_TRUE(login->success) << login->message.toStdString();
}

TEST_P(AuthDialect, RegisterAndGuestConfig) {
    Fixture f(dialect, panel.baseUrl());
    const auto config = runTask(f.auth->fetchGuestConfig());
    ASSERT_TRUE(config);
    EXPECT_TRUE(config->is_object() && !config->empty()) << config->dump();

    // Checks only that the request finished, not that it succeeded; the code read next is the
    // proof that the panel issued one.
    ASSERT_TRUE(runTask(f.auth->sendEmailVerify(QStringLiteral("fresh@example.com"))));
    const std::optional<QString> code = panel.emailCode(QStringLiteral("fresh@example.com"));
    ASSERT_TRUE(code);
    const auto made = runTask(
        f.auth->registerAccount(QStringLiteral("fresh@example.com"), QStringLiteral("pass-12345"), *code));
    ASSERT_TRUE(made);
    EXPECT_TRUE(made->success) << made->message.toStdString();
    // The same address and code once more: the account now exists, so the panel must refuse and
    // the refusal must read as a failure.
    const auto again = runTask(
        f.auth->registerAccount(QStringLiteral("fresh@example.com"), QStringLiteral("pass-12345"), *code));
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->success);
}
