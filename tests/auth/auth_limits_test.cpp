// Time limits of the login and of the silent re-login against loopback
// servers that drip or hold their answers, on the manual clock.

#include "auth_fixture.h"
#include "l10n/app_messages.h"
#include "services/panel/plan_service.h"
#include "support/panel_answer.h"

#include "../panel_client/test_servers.h"

#include <QTcpServer>
#include <QTcpSocket>

using namespace kerravo;
using namespace kerravo::test;

namespace {

// Answers every request with a status line and headers at once, then one
// byte of the body per second of `clock`: the body never completes.
class DripServer {
public:
    // Requests are served from Qt signals and the body bytes from a timer on the test's clock, so
    // nothing moves unless the test runs the event loop and advances that clock.
    explicit DripServer(ManualClock &clock) : clock_(clock), drip_(clock) {
        // Port 0 lets the system pick a free port, which base() reads back, so parallel runs do
        // not collide.
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::pendingConnectionAvailable, [this] {
            // One signal may stand for several waiting connections, so the loop empties the queue
            // until it returns null. The sockets stay children of the server, which deletes them;
            // sockets_ only points at them.
            while (QTcpSocket *socket = server_.nextPendingConnection()) {
                sockets_.append(socket);
                QObject::connect(socket, &QTcpSocket::readyRead, [this, socket] {
                    const QByteArray bytes = socket->readAll();
                    // Counts request lines by their text in the chunk just read, so that a second
                    // POST shows even on a reused connection.
                    requests_ += static_cast<int>(bytes.count("POST "));
                    // The reply waits for the blank line that ends the request's headers. It
                    // announces 100000 bytes and sends one; at one more per clock second, a 20 s
                    // limit sees about 21 of them.
                    if (bytes.contains("\r\n\r\n"))
                        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                      "Content-Length: 100000\r\n\r\n{");
                });
            }
        });
        // The steady trickle keeps the connection active, so a limit that starts over with each
        // byte received would not end the attempt; only a limit on the whole of it does.
        drip_.startRepeating(Clock::Duration(1000), [this] {
            for (QTcpSocket *socket : std::as_const(sockets_))
                if (socket->state() == QAbstractSocket::ConnectedState)
                    socket->write(" ");
        });
    }
    QString base() const {
        return QStringLiteral("http://127.0.0.1:") + QString::number(server_.serverPort());
    }
    int posts() const { return requests_; }
    // Connections the client still holds open.
    int open() const {
        // Closed sockets stay in the list, so the state has to be asked of each one instead of
        // taking the list's size.
        int n = 0;
        for (QTcpSocket *socket : sockets_)
            n += socket->state() == QAbstractSocket::ConnectedState ? 1 : 0;
        return n;
    }

private:
    ManualClock &clock_;
    ClockTimer drip_;
    QTcpServer server_;
    QList<QTcpSocket *> sockets_;
    int requests_ = 0;
};

// Builds the raw bytes of a successful login answer, the token under data.auth_data, for tests
// that release a held login by hand.
QByteArray loginAnswer(const QString &token) {
    const QByteArray body =
        QByteArray::fromStdString(json{{"data", {{"auth_data", token.toStdString()}}}}.dump());
    return RawAction::respond(200, body).bytes;
}

// Stores what a silent re-login needs: the switch on, the email in the preferences and the
// password in the secret store. Call it before the request that is to be refused.
void saveCredentials(Fixture &f) {
    f.prefs->setBool(AuthService::rememberMeKey, true);
    f.prefs->setString(AuthService::savedEmailKey, demoEmail);
    runTask(f.secrets.writeSecret(AuthService::savedPasswordKey, demoPassword));
}

} // namespace

TEST(AuthLimits, ADrippedLoginEndsAfterTwentySecondsAndIsPostedOnce) {
    ManualClock clock;
    DripServer drip(clock);
    // The address list holds only the address that failed: it is not posted to again.
    Fixture f(QStringLiteral("xboard"), drip.base(), {drip.base()}, &clock);
    const qint64 startMs = clock.nowMs();
    const auto result =
        drive(f.auth->loginWithFallback(demoEmail, demoPassword), clock, Clock::Duration(500));
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->success);
    EXPECT_EQ(result->message, appMessages().loginTimeoutTryingOther());
    ASSERT_TRUE(result->data);
    EXPECT_TRUE(QString::fromStdString((*result->data)["tech_details"].get<std::string>())
                    .startsWith(appMessages().loginDetailTimeout(QString())))
        << (*result->data)["tech_details"].get<std::string>();
    const qint64 tookMs = clock.nowMs() - startMs;
    // Both bounds are in manual time. A second attempt that also ran into the 20 s limit would end
    // at about 40 s and break the upper one.
    EXPECT_GE(tookMs, 20'000);
    EXPECT_LT(tookMs, 25'000);
    EXPECT_EQ(drip.posts(), 1);
    // The attempt's request was given up, not left dripping.
    EXPECT_TRUE(waitUntil([&] { return drip.open() == 0; }));
    EXPECT_FALSE(f.secrets.secrets().contains(AuthService::tokenKey));
}

TEST(AuthLimits, RequestsWaitForTheSilentReloginAndCarryItsToken) {
    ManualClock clock;
    // The panel holds the login until released, accepts user requests with the new token alone and
    // refuses the rest with the 401 that sets off the re-login.
    RawHttpServer panel([](const RawRequest &request) {
        if (request.path.startsWith("/api/v1/passport/auth/login"))
            return RawAction::hold();
        if (request.header("Authorization") == "fresh-token")
            return RawAction::respond(200, R"({"data":{"email":"demo@kerravo.test"}})");
        return RawAction::respond(401, R"({"message":"未登录或登陆已过期"})");
    });
    Fixture f(QStringLiteral("xboard"), panel.base(), {}, &clock);
    saveCredentials(f);
    runTask(f.auth->saveToken(QStringLiteral("stale-token")));

    runTask(f.auth->send({.path = QStringLiteral("/api/v1/user/info")}));
    // The refused request returns without waiting for the re-login it started, which is why the
    // login can still be under way here.
    ASSERT_TRUE(f.auth->reloginInProgress());
    // Waiting until the login is held fixes the count checked below: the refused request and the
    // login make two.
    ASSERT_TRUE(waitUntil([&] { return panel.heldCount() == 1; }));
    // A request made now waits: nothing reaches the panel with the emptied token.
    struct Later {
        bool done = false;
        std::optional<HttpResult> result;
    };
    // Shared ownership keeps the result alive for the coroutine even if a failed assertion leaves
    // the test early.
    auto later = std::make_shared<Later>();
    // The lambda captures nothing and takes parameters, because those are copied into the
    // coroutine's frame, while captures would die with the temporary lambda at the first
    // suspension.
    [](AuthService *auth, std::shared_ptr<Later> out) -> QCoro::Task<> {
        PanelCall call;
        call.path = QStringLiteral("/api/v1/user/info");
        out->result = co_await auth->send(std::move(call));
        out->done = true;
    }(f.auth.get(), later);
    // Gives a request that did not wait the chance to go out; it would make the count 3.
    QCoreApplication::processEvents();
    EXPECT_EQ(panel.requestCount(), 2);

    panel.releaseHeld([](const RawRequest &) {
        return RawAction{RawAction::Kind::respond, loginAnswer("fresh-token")};
    });
    ASSERT_TRUE(waitUntil([&] { return later->done; }));
    ASSERT_TRUE(later->result && later->result->isOk());
    EXPECT_EQ(later->result->response().status, 200);
    EXPECT_EQ(panel.requests().last().header("Authorization"), QByteArray("fresh-token"));
    // One re-login served both requests, and the session was not ended on the way.
    EXPECT_EQ(f.tokenRefreshed, 1);
    EXPECT_EQ(f.tokenInvalid, 0);
}

TEST(AuthLimits, ASessionRequestWaitsTwentySecondsForThePanelsAddress) {
    ManualClock clock;
    RawHttpServer panel([](const RawRequest &) { return RawAction::respond(200, R"({"data":{}})"); });
    // The address services answer only after a minute.
    PanelAddressSource slow;
    // A plain lambda hands its captures as arguments to a coroutine that captures nothing, so the
    // sleeping coroutine does not depend on the std::function that started it.
    slow.getBaseUrl = [&clock, base = panel.base()] {
        return [](ManualClock *clock, QString base) -> QCoro::Task<PanelAddressSource::Answer> {
            co_await clock->sleep(Clock::Duration(60'000));
            co_return PanelAddressSource::Answer{base, QString()};
        }(&clock, base);
    };
    Fixture f(QStringLiteral("xboard"), QString(), {}, &clock, slow);
    struct Outcome {
        bool done = false;
        std::optional<HttpResult> result;
    };
    auto out = std::make_shared<Outcome>();
    const qint64 startMs = clock.nowMs();
    // Zero means not yet noted. The predicate below stores the time at the first check that finds
    // the request done.
    qint64 endMs = 0;
    [](AuthService *auth, std::shared_ptr<Outcome> out) -> QCoro::Task<> {
        PanelCall call;
        call.path = QStringLiteral("/api/v1/user/info");
        out->result = co_await auth->send(std::move(call));
        out->done = true;
    }(f.auth.get(), out);
    ASSERT_TRUE(waitAdvancing(clock, [&] {
        if (out->done && !endMs)
            endMs = clock.nowMs();
        return out->done;
    }));
    // Failed unsent at the limit, with the address text.
    EXPECT_GE(endMs - startMs, 20'000);
    // The address would come at 60 s, so an end before 21 s shows that the limit, not the address,
    // finished the wait.
    EXPECT_LT(endMs - startMs, 21'000);
    ASSERT_TRUE(out->result && !out->result->isOk());
    EXPECT_TRUE(out->result->error().toString().contains(appMessages().apiAddressUnavailable()))
        << out->result->error().toString().toStdString();
    EXPECT_EQ(panel.requestCount(), 0);
}

TEST(AuthLimits, AStoredEmptyTokenIsSentEmptyAndNoTokenNotAtAll) {
    RawHttpServer panel([](const RawRequest &) { return RawAction::respond(200, R"({"data":{}})"); });
    Fixture f(QStringLiteral("xboard"), panel.base());
    runTask(f.auth->send({.path = QStringLiteral("/api/v1/user/info")}));
    ASSERT_EQ(panel.requestCount(), 1);
    // A new fixture has no token key at all, so the header is missing; below, saving even a null
    // string creates the key and the header goes out empty.
    EXPECT_FALSE(panel.requests().last().hasHeader("Authorization"));
    runTask(f.auth->saveToken(QString()));
    runTask(f.auth->send({.path = QStringLiteral("/api/v1/user/info")}));
    ASSERT_EQ(panel.requestCount(), 2);
    EXPECT_TRUE(panel.requests().last().hasHeader("Authorization"));
    EXPECT_TRUE(panel.requests().last().header("Authorization").isEmpty());
}

TEST(AuthLimits, APlanRetryAfterAFailureChoosesThePanelAddressAfresh) {
    // Counts plan requests only: the path is tested before the increment, so user/info requests
    // leave it alone. The first plan request gets a 500, the second the list.
    int plans = 0;
    RawHttpServer panel([&plans](const RawRequest &request) {
        if (request.path.startsWith("/api/v1/user/plan/fetch") && ++plans == 1)
            return RawAction::respond(500, R"({"message":"busy"})");
        return RawAction::respond(200, R"({"data":[{"id":1,"name":"Basic","month_price":1000}]})");
    });
    auto asked = std::make_shared<int>(0);
    PanelAddressSource counting;
    // The count goes up when the address is asked for, before the coroutine that answers is made,
    // so it tells how often the session looked for an address anew.
    counting.getBaseUrl = [asked, base = panel.base()] {
        ++*asked;
        return [](QString base) -> QCoro::Task<PanelAddressSource::Answer> {
            co_return PanelAddressSource::Answer{base, QString()};
        }(base);
    };
    Fixture f(QStringLiteral("xboard"), QString(), {}, nullptr, counting);
    runTask(f.auth->saveToken(QStringLiteral("t")));
    // The address chosen is the session's for 180 s...
    runTask(f.auth->send({.path = QStringLiteral("/api/v1/user/info")}));
    runTask(f.auth->send({.path = QStringLiteral("/api/v1/user/info")}));
    EXPECT_EQ(*asked, 1);
    // ...until a failed plan request resets it: the retry asks again.
    PlanService service({f.auth.get(), f.prefs.get(), {}, nullptr});
    // A single call makes both plan requests: the 500, then the retry that brings the list.
    const std::optional<PlanList> list = valueOf(runTask(service.fetchPlans(true)));
    ASSERT_TRUE(list && list->plans.size() == 1);
    EXPECT_EQ(plans, 2);
    EXPECT_EQ(*asked, 2);
    // Resetting by hand has the same effect as the failed plan request: the next send asks for the
    // address, 2 becoming 3.
    f.auth->resetBaseUrl();
    runTask(f.auth->send({.path = QStringLiteral("/api/v1/user/info")}));
    EXPECT_EQ(*asked, 3);
}

TEST(AuthLimits, AUserRecordWithoutItsEnvelopeIsTheWholeBody) {
    const struct {
        const char *body;
        // Empty where the body yields no record, as with the list under data. A null data does not
        // count as an envelope, so that body comes back whole, its null included.
        std::optional<json> record;
    } cases[] = {
        {R"({"data":{"email":"a"}})", json{{"email", "a"}}},
        {R"({"data":null,"email":"x"})", json{{"data", nullptr}, {"email", "x"}}},
        {R"({"email":"y"})", json{{"email", "y"}}},
        {R"({"data":[1]})", std::nullopt},
    };
    // Each body gets its own panel and service, so no record kept from one case can answer the
    // next.
    for (const auto &c : cases) {
        const QByteArray body(c.body);
        RawHttpServer panel([body](const RawRequest &) { return RawAction::respond(200, body); });
        Fixture f(QStringLiteral("v2board"), panel.base());
        EXPECT_EQ(runTask(f.auth->fetchUserInfo(true)).value(), c.record) << c.body;
    }
}

TEST(AuthLimits, CodeAndResetFailuresSayTheErrorsOwnText) {
    // A refusal the panel words (V2Board's 500) keeps the panel's words.
    RawHttpServer panel(
        [](const RawRequest &) { return RawAction::respond(500, R"({"message":"邮箱不存在"})"); });
    Fixture refused(QStringLiteral("v2board"), panel.base());
    EXPECT_EQ(runTask(refused.auth->sendEmailVerify(demoEmail)).value().message,
              QStringLiteral("邮箱不存在"));
    EXPECT_EQ(
        runTask(refused.auth->resetPassword(demoEmail, QStringLiteral("new-pass-1"), QStringLiteral("1")))
            .value()
            .message,
        QStringLiteral("邮箱不存在"));
    // No answer at all: the error itself, not a guess at its cause.
    RawHttpServer gone([](const RawRequest &) { return RawAction{RawAction::Kind::close, {}}; });
    Fixture f(QStringLiteral("v2board"), gone.base());
    const AuthResult sent = runTask(f.auth->sendEmailVerify(demoEmail)).value();
    EXPECT_FALSE(sent.success);
    EXPECT_TRUE(sent.message.startsWith(QStringLiteral("HttpError ["))) << sent.message.toStdString();
    const AuthResult reset =
        runTask(f.auth->resetPassword(demoEmail, QStringLiteral("new-pass-1"), QStringLiteral("1"))).value();
    EXPECT_TRUE(reset.message.startsWith(QStringLiteral("HttpError ["))) << reset.message.toStdString();
}

TEST(AuthLimits, ASilentReloginEndsAfterThirtySecondsWithTheForcedLogout) {
    ManualClock clock;
    // Both servers refuse the session's request and hold the login, so neither address can settle
    // the re-login.
    const auto holdLogins = [](const RawRequest &request) {
        if (request.path.startsWith("/api/v1/passport/auth/login"))
            return RawAction::hold();
        return RawAction::respond(401, R"({"message":"未登录或登陆已过期"})");
    };
    RawHttpServer first(holdLogins);
    RawHttpServer second(holdLogins);
    // Two addresses that each take their whole 20 s: the re-login's own limit ends it.
    Fixture f(QStringLiteral("xboard"), first.base(), {second.base()}, &clock);
    saveCredentials(f);
    runTask(f.auth->saveToken(QStringLiteral("stale-token")));

    const qint64 startMs = clock.nowMs();
    runTask(f.auth->send({.path = QStringLiteral("/api/v1/user/info")}));
    // Waits for the event and for the flag, since the checks below need the re-login finished as
    // well as reported.
    ASSERT_TRUE(waitAdvancing(clock, [&] { return f.tokenInvalid > 0 && !f.auth->reloginInProgress(); }));
    const qint64 tookMs = clock.nowMs() - startMs;
    // The first address uses up 20 s and the second has had 10 s when the re-login's limit falls.
    // Without that limit the two would take 40 s, past the upper bound.
    EXPECT_GE(tookMs, 30'000);
    EXPECT_LT(tookMs, 35'000);
    EXPECT_EQ(f.tokenRefreshed, 0);
    // A missing key and an emptied token both pass, as value() gives a null string for a missing
    // key and QString compares null and empty as equal.
    EXPECT_EQ(f.secrets.secrets().value(AuthService::tokenKey), QString());
    // The login still held at the second address was stopped: a late answer stores nothing.
    second.releaseHeld(RawAction{RawAction::Kind::respond, loginAnswer("late-token")});
    QCoreApplication::processEvents();
    EXPECT_EQ(f.secrets.secrets().value(AuthService::tokenKey), QString());
    EXPECT_TRUE(f.loginEvents.empty());
}

TEST(AuthLimits, ALoginThePanelHangsUpOnIsPostedOnce) {
    RawHttpServer panel([](const RawRequest &) { return RawAction::close(); });
    Fixture f(QStringLiteral("xboard"), panel.base(), {panel.base()});
    // The hang-up ends the attempt without a time limit, so no manual clock is needed. The listed
    // address is the one that just failed, hence a count of one.
    const auto result = runTask(f.auth->loginWithFallback(demoEmail, demoPassword), 30000);
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->success);
    EXPECT_EQ(panel.requestCount(), 1);
}
