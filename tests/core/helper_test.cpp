/*
 * Tests the helper, a local HTTP program that starts and stops the core, from both sides. Raw
 * requests and the real client go to a real helper process to check what it accepts and refuses; a
 * scripted server then takes its place to check how the client and the core service read its
 * answers. A service start pings the helper, asks it to start the core and waits for that core to
 * connect back with its secret. If the helper's answer to the start is not a success, the service
 * runs the core as its own child.
 */
#include "core/core_service.h"
#include "core/helper_client.h"
#include "core/helper_protocol.h"
#include "fake_core.h"
#include "peer_process.h"
#include "runtime/manual_clock.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kerravo;

namespace {

struct Reply {
    int status = 0;
    QByteArray body;
};

Reply request(quint16 port, const QByteArray &verb, const QString &path, const QByteArray &body,
              const QByteArray &origin = {}, const QByteArray &authorization = {}) {
    QNetworkAccessManager manager;
    // Keeps the request off any proxy set for the application or the system, so that it goes
    // straight to the local port.
    manager.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest req(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)));
    req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    if (!origin.isEmpty())
        req.setRawHeader("Origin", origin);
    if (!authorization.isEmpty())
        req.setRawHeader("Authorization", authorization);
    QNetworkReply *reply = manager.sendCustomRequest(req, verb, body);
    // The request needs a running event loop, which the wait provides; this makes the function
    // synchronous for its callers.
    test::waitUntil([reply] { return reply->isFinished(); });
    // Without an HTTP answer the attribute is unset and converts to 0, a status that no check here
    // expects.
    Reply out{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
    delete reply;
    return out;
}

// The helper and this test find the token in the same configuration folder,
// a fresh one per test.
struct HelperTest : ::testing::Test {
    // Members are destroyed in reverse order, so the helper object goes before the folder that
    // holds its token is removed.
    QTemporaryDir config;
    // Read when the fixture is built, before SetUp replaces the variable.
    QByteArray savedConfigHome = qgetenv("XDG_CONFIG_HOME");
    test::PeerProcess helper;
    QString corePath = test::PeerProcess::binPath(QStringLiteral("KerravoCore"));
    // The variable must be set before the helper starts, because a child process takes over the
    // environment as it is at its launch.
    void SetUp() override {
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
        ASSERT_TRUE(helper.startHelper(corePath));
    }
    // A null array means the variable was not set at all, which differs from set but empty, so it
    // is removed again instead of being set to an empty text. This keeps later tests in the same
    // process unaffected.
    void TearDown() override {
        if (savedConfigHome.isNull())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", savedConfigHome);
    }
    // Gives the whole header value, or an empty array if the token file cannot be opened. With an
    // empty value, request() sends no Authorization header.
    QByteArray bearer() const {
        QFile file(helperprotocol::defaultTokenFile());
        return file.open(QIODevice::ReadOnly) ? "Bearer " + file.readAll().trimmed() : QByteArray();
    }
};

TEST_F(HelperTest, IdentifiesItselfAndRefusesWhatIsNotItsCoreOrNotFromALocalProgram) {
    HelperClient client(helper.port);
    EXPECT_EQ(test::runTask(client.ping()), std::optional<bool>(true));

    const QByteArray ownCore = QByteArray::fromStdString(corePath.toStdString());
    const QByteArray good = bearer();
    // 7 is the length of "Bearer " with its space, and each token byte takes two characters.
    ASSERT_EQ(good.size(), 7 + 2 * helperprotocol::tokenBytes);
    QByteArray wrong = good;
    // Swaps the last character for a different one whatever it was: '0' becomes '1' and the rest
    // become '0'. The length stays right, so the content alone is wrong.
    wrong[wrong.size() - 1] = wrong.back() == '0' ? '1' : '0';
    // A start request with nothing wrong in its body, so that the cases using it can fail by their
    // token alone.
    const QByteArray start = R"({"path":")" + ownCore + R"(","arg":"1234"})";
    struct Case {
        const char *name;
        QByteArray verb;
        QString path;
        QByteArray body;
        QByteArray origin;
        QByteArray authorization;
        int status;
    };
    // Most cases spoil one thing in an otherwise good request, so the status shows which check
    // refused it: 401 for the token, 403 for a foreign path or an Origin header, 400 for a bad
    // body or port. The ping with an Origin carries no token and still gets 403, not 401. 70000 is
    // refused because ports end at 65535.
    const Case cases[] = {
        {"another program", "POST", "/start", R"({"path":"/bin/sh","arg":"1234"})", {}, good, 403},
        {"a look-alike path",
         "POST",
         "/start",
         R"({"path":")" + ownCore + R"(.old","arg":"1234"})",
         {},
         good,
         403},
        {"an argument that is not a port",
         "POST",
         "/start",
         R"({"path":")" + ownCore + R"(","arg":"1 --x"})",
         {},
         good,
         400},
        {"port out of range",
         "POST",
         "/start",
         R"({"path":")" + ownCore + R"(","arg":"70000"})",
         {},
         good,
         400},
        {"not JSON", "POST", "/start", "path=x", {}, good, 400},
        {"start by GET", "GET", "/start", {}, {}, good, 405},
        {"a web page", "POST", "/stop", {}, "http://example.test", good, 403},
        {"a web page pinging", "GET", "/ping", {}, "null", {}, 403},
        {"start without the token", "POST", "/start", start, {}, {}, 401},
        {"stop without the token", "POST", "/stop", {}, {}, {}, 401},
        {"start with a wrong token", "POST", "/start", start, {}, wrong, 401},
        {"a token cut short", "POST", "/stop", {}, {}, good.left(good.size() - 1), 401},
        {"the token without its scheme", "POST", "/stop", {}, {}, good.mid(7), 401},
        {"an unknown path", "POST", "/other", {}, {}, good, 404},
    };
    for (const Case &c : cases)
        EXPECT_EQ(request(helper.port, c.verb, c.path, c.body, c.origin, c.authorization).status, c.status)
            << c.name;
    // The token file was made at installation for this user's eyes only.
    EXPECT_EQ((QFile(helperprotocol::defaultTokenFile()).permissions() & 0x0077).toInt(), 0);
    // No start was accepted above, so a stop with nothing started still succeeds.
    EXPECT_EQ(request(helper.port, "POST", "/stop", {}, {}, good).status, 200);
    EXPECT_EQ(test::runTask(client.startCore(QStringLiteral("/bin/sh"), QStringLiteral("1"), {})),
              std::optional<bool>(false));
}

// Runs the real helper, core and service together. An empty text from preload means no error. The
// action is what waits for the connection, hence its longer limit, and its answer shows that the
// core got in with the secret passed on by the helper.
TEST_F(HelperTest, StartsTheCoreThatThenPresentsTheSecretGivenInTheRequest) {
    CoreServiceOptions options;
    options.helperPort = helper.port;
    options.corePath = corePath;
    options.onEvent = [](const CoreEvent &) {};
    CoreService service(options);
    // The helper answers its ping, so the core is started through it and
    // preload does not wait for the connection.
    EXPECT_EQ(test::runTask(service.preload()), std::optional<QString>(QString()));
    // The core is the helper's child, not the service's.
    EXPECT_FALSE(service.hasCoreProcess());
    const auto answer = test::runTask(service.invokeAction(ActionMethod::getIsInit), 15000);
    ASSERT_TRUE(answer && *answer);
    EXPECT_EQ((*answer)->data, nlohmann::json(false));
    EXPECT_EQ(test::runTask(service.destroy()), std::optional<bool>(true));
}

// A helper stand-in that answers each path with a fixed status and body and
// remembers the paths it was asked for.
struct ScriptedHelper {
    QTcpServer server;
    QMap<QByteArray, QPair<int, QByteArray>> answers;
    QList<QByteArray> asked;

    ScriptedHelper() {
        // Port 0 lets the system pick a free port, which the tests then read from the server.
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            QTcpSocket *s = server.nextPendingConnection();
            QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
                // A request begins like "GET /ping HTTP/1.1", so item 1 after splitting at spaces
                // is the path. It is noted before the answer goes out, which means a client that
                // has its answer finds the path already in the list.
                const QByteArray path = s->readAll().split(' ').value(1);
                asked << path;
                const auto [status, body] = answers.value(path, {404, "no"});
                // The length and the closing connection both tell the client where the body ends.
                s->write("HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Length: " +
                         QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                // Closes only after the written bytes have been sent.
                s->disconnectFromHost();
            });
        });
    }
};

// A 200 alone does not prove that the helper is there; the body must be the identity text. The
// second ping goes through the same client, so an earlier failure must not stick.
TEST(HelperClientTest, AnEmptyPingReplyIsNoIdentification) {
    ScriptedHelper helper;
    helper.answers["/ping"] = {200, ""};
    HelperClient client(helper.server.serverPort());
    EXPECT_EQ(test::runTask(client.ping()), std::optional<bool>(false));
    helper.answers["/ping"] = {200, helperprotocol::identity};
    EXPECT_EQ(test::runTask(client.ping()), std::optional<bool>(true));
}

TEST(HelperClientTest, AStartAnsweredWithABodyFallsBackToAChildCoreAndStopIsAlwaysSent) {
    ScriptedHelper helper;
    helper.answers["/ping"] = {200, helperprotocol::identity};
    // Success is a 200 with an empty body, so this text counts as a failed start despite its
    // status.
    helper.answers["/start"] = {200, "started"};
    helper.answers["/stop"] = {200, ""};
    CoreServiceOptions options;
    options.helperPort = helper.server.serverPort();
    options.corePath = test::PeerProcess::binPath(QStringLiteral("KerravoCore"));
    options.onEvent = [](const CoreEvent &) {};
    options.log = [](QtMsgType, const QString &) {};
    CoreService service(options);
    EXPECT_EQ(test::runTask(service.preload(), 35000), std::optional<QString>(QString()));
    EXPECT_TRUE(service.hasCoreProcess());
    EXPECT_TRUE(service.isConnected());
    EXPECT_EQ(test::runTask(service.destroy()), std::optional<bool>(true));
    // Checked after destroy: the stop was sent although the core ran as a child.
    EXPECT_EQ(helper.asked, (QList<QByteArray>{"/ping", "/start", "/stop"}));
}

TEST(HelperClientTest, AHelperStartCountsOnlyOnceItsCoreConnectsAndStartsRunOneAtATime) {
    ScriptedHelper helper;
    helper.answers["/ping"] = {200, helperprotocol::identity};
    helper.answers["/start"] = {200, ""};
    helper.answers["/stop"] = {200, ""};
    ManualClock clock;
    CoreServiceOptions options;
    options.clock = &clock;
    options.helperPort = helper.server.serverPort();
    // A path that does not exist, so no real core can connect and settle the wait by itself.
    options.corePath = QStringLiteral("/nonexistent/KerravoCore");
    options.onEvent = [](const CoreEvent &) {};
    options.log = [](QtMsgType, const QString &) {};
    CoreService service(options);
    struct Outcome {
        bool done = false;
        QString error;
    };
    // Runs a start to its end and notes how it ended. The lambda captures nothing and takes its
    // arguments by value, so they live in the coroutine's frame while it is suspended; the shared
    // outcome lives as long as either side needs it.
    auto track = [](QCoro::Task<> start, std::shared_ptr<Outcome> outcome) -> QCoro::Task<> {
        try {
            co_await start;
        } catch (const CoreError &e) {
            outcome->error = e.message();
        }
        // Set last and on both paths, so a finished outcome already has its error text.
        outcome->done = true;
    };
    auto first = std::make_shared<Outcome>();
    auto second = std::make_shared<Outcome>();
    track(service.startCore(), first);
    track(service.startCore(), second);
    // Waits for the first start to wait for its core.
    ASSERT_TRUE(test::waitUntil([&] { return clock.lastTimerIn() == CoreService::childConnectLimit; }));
    // The helper launched a core that never connects: not a success, and the
    // second start has not begun meanwhile.
    EXPECT_FALSE(first->done);
    EXPECT_EQ(helper.asked, (QList<QByteArray>{"/ping", "/start"}));
    // Using up the whole limit fails the first start, which lets the second one begin with its own
    // ping and start request.
    clock.advance(CoreService::childConnectLimit);
    ASSERT_TRUE(first->done);
    EXPECT_EQ(first->error, "Core socket connection timeout");
    ASSERT_TRUE(test::waitUntil([&] { return clock.lastTimerIn() == CoreService::childConnectLimit; }));
    EXPECT_EQ(helper.asked, (QList<QByteArray>{"/ping", "/start", "/ping", "/start"}));

    // The core the helper launched connects with the secret it was given.
    test::FakeCore core;
    ASSERT_TRUE(core.connectTo(service.port(), service.currentSecret()));
    ASSERT_TRUE(test::waitUntil([&] { return second->done; }));
    EXPECT_TRUE(second->error.isEmpty());
    EXPECT_FALSE(service.hasCoreProcess());
}

} // namespace
