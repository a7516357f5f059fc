#include "core/core_service.h"
#include "core/helper_client.h"
#include "core/helper_protocol.h"
#include "helper_server.h"
#include "support/fake_core.h"
#include "support/manual_clock.h"
#include "support/peer_process.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kerravo;

namespace {

struct Reply {
    int status = 0;
    QByteArray body;
    QByteArray nonce; // the helper's one-time nonce, when it issued one
    QByteArray proof;
};

using Headers = QList<QPair<QByteArray, QByteArray>>;

Reply request(quint16 port, const QByteArray &verb, const QString &path, const QByteArray &body,
              const Headers &headers = {}) {
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest req(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)));
    req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    for (const auto &[name, value] : headers)
        req.setRawHeader(name, value);
    QNetworkReply *reply = manager.sendCustomRequest(req, verb, body);
    test::waitUntil([reply] { return reply->isFinished(); });
    Reply out{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll(),
              reply->rawHeader(helperprotocol::nonceHeader), reply->rawHeader(helperprotocol::proofHeader)};
    delete reply;
    return out;
}

// What a raw connection gets back for `head` (and whatever the peer sends
// before it closes), without sending any body it announces.
QByteArray rawExchange(quint16 port, const QByteArray &head) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(3000))
        return {};
    socket.write(head);
    QByteArray got;
    test::waitUntil([&] {
        got += socket.readAll();
        return socket.state() == QAbstractSocket::UnconnectedState || got.contains("\r\n\r\n");
    });
    return got;
}

const QByteArray challenge = QByteArray(2 * helperprotocol::nonceBytes, 'c');

QByteArray readToken() {
    QFile file(helperprotocol::defaultTokenFile());
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
}

// The helper and this test find the token in the same configuration folder,
// a fresh one per test.
struct ConfigHome : ::testing::Test {
    QTemporaryDir config;
    QByteArray savedConfigHome = qgetenv("XDG_CONFIG_HOME");
    void SetUp() override { qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit()); }
    void TearDown() override {
        if (savedConfigHome.isNull())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", savedConfigHome);
    }
    // A token in the usual place, as an installation leaves it.
    QByteArray writeToken() {
        const QByteArray token(2 * helperprotocol::tokenBytes, 'a');
        QDir().mkpath(QFileInfo(helperprotocol::defaultTokenFile()).absolutePath());
        QFile file(helperprotocol::defaultTokenFile());
        file.open(QIODevice::WriteOnly);
        file.write(token + '\n');
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        return token;
    }
};

struct HelperTest : ConfigHome {
    test::PeerProcess helper;
    QString corePath = test::PeerProcess::binPath(QStringLiteral("KerravoCore"));
    void SetUp() override {
        ConfigHome::SetUp();
        ASSERT_TRUE(helper.startHelper(corePath));
    }
    // A fresh nonce from the helper's answer to a challenge.
    QByteArray nonce() const {
        return request(helper.port, "GET", QStringLiteral("/ping"), {},
                       {{helperprotocol::challengeHeader, challenge}})
            .nonce;
    }
    // The headers of a request signed with `token` over a fresh nonce, shown
    // with `shownChallenge` (empty: the one that asked for the nonce).
    Headers signedFor(const QByteArray &path, QByteArray token = {}, QByteArray method = "POST",
                      QByteArray shownChallenge = {}) const {
        if (token.isEmpty())
            token = readToken();
        const QByteArray n = nonce();
        return {{"Authorization", "Kerravo-HMAC " + helperprotocol::requestMac(token, method, path, n)},
                {helperprotocol::nonceHeader, n},
                {helperprotocol::challengeHeader, shownChallenge.isEmpty() ? challenge : shownChallenge}};
    }
};

TEST_F(HelperTest, ProvesItselfOnlyToAClientThatHoldsItsToken) {
    EXPECT_EQ(test::runTask(HelperClient(helper.port).ping()), std::optional<bool>(true));
    // The plain ping still answers with the identity, and proves nothing.
    const Reply plain = request(helper.port, "GET", QStringLiteral("/ping"), {});
    EXPECT_EQ(plain.status, 200);
    EXPECT_EQ(plain.body, QByteArray(helperprotocol::identity));
    EXPECT_TRUE(plain.nonce.isEmpty() && plain.proof.isEmpty());
    // A client holding another token does not take this helper for its own.
    QTemporaryDir other;
    const QString otherToken = other.filePath(QStringLiteral("token"));
    QFile file(otherToken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(2 * helperprotocol::tokenBytes, 'b'));
    file.close();
    EXPECT_EQ(test::runTask(HelperClient(helper.port, nullptr, otherToken).ping()),
              std::optional<bool>(false));
}

TEST_F(HelperTest, RefusesWhatIsNotItsCoreOrNotFromALocalProgramOrNotSigned) {
    const QByteArray ownCore = QByteArray::fromStdString(corePath.toStdString());
    const QByteArray token = readToken();
    ASSERT_EQ(token.size(), 2 * helperprotocol::tokenBytes);
    QByteArray wrong = token;
    wrong[wrong.size() - 1] = wrong.back() == '0' ? '1' : '0';
    const QByteArray start = R"({"path":")" + ownCore + R"(","arg":"1234"})";
    const QByteArray unissued(2 * helperprotocol::nonceBytes, 'd');
    struct Case {
        const char *name;
        QByteArray verb;
        QString path;
        QByteArray body;
        Headers headers;
        int status;
    };
    const Case cases[] = {
        {"another program", "POST", "/start", R"({"path":"/bin/sh","arg":"1234"})", signedFor("/start"), 403},
        {"a look-alike path", "POST", "/start", R"({"path":")" + ownCore + R"(.old","arg":"1234"})",
         signedFor("/start"), 403},
        {"an argument that is not a port", "POST", "/start", R"({"path":")" + ownCore + R"(","arg":"1 --x"})",
         signedFor("/start"), 400},
        {"port out of range", "POST", "/start", R"({"path":")" + ownCore + R"(","arg":"70000"})",
         signedFor("/start"), 400},
        {"not JSON", "POST", "/start", "path=x", signedFor("/start"), 400},
        {"start by GET", "GET", "/start", {}, signedFor("/start", {}, "GET"), 405},
        {"a web page",
         "POST",
         "/stop",
         {},
         signedFor("/stop") + Headers{{"Origin", "http://example.test"}},
         403},
        {"a web page pinging", "GET", "/ping", {}, {{"Origin", "null"}}, 403},
        {"start unsigned", "POST", "/start", start, {}, 401},
        {"stop unsigned", "POST", "/stop", {}, {}, 401},
        {"signed with another token", "POST", "/start", start, signedFor("/start", wrong), 401},
        {"signed for another path", "POST", "/start", start, signedFor("/stop"), 401},
        {"a nonce shown with another challenge",
         "POST",
         "/stop",
         {},
         signedFor("/stop", {}, "POST", QByteArray(2 * helperprotocol::nonceBytes, 'e')),
         401},
        {"a nonce the helper never issued",
         "POST",
         "/stop",
         {},
         {{"Authorization", "Kerravo-HMAC " + helperprotocol::requestMac(token, "POST", "/stop", unissued)},
          {helperprotocol::nonceHeader, unissued}},
         401},
        {"the token itself", "POST", "/stop", {}, {{"Authorization", "Bearer " + token}}, 401},
        {"an unknown path", "POST", "/other", {}, signedFor("/other"), 404},
    };
    for (const Case &c : cases)
        EXPECT_EQ(request(helper.port, c.verb, c.path, c.body, c.headers).status, c.status) << c.name;
    // The token file was made at installation for this user's eyes only.
    EXPECT_EQ((QFile(helperprotocol::defaultTokenFile()).permissions() & 0x0077).toInt(), 0);
    // A signed request is taken once: the same one again is refused.
    const Headers stop = signedFor("/stop");
    EXPECT_EQ(request(helper.port, "POST", "/stop", {}, stop).status, 200);
    EXPECT_EQ(request(helper.port, "POST", "/stop", {}, stop).status, 401);
    EXPECT_EQ(test::runTask(
                  HelperClient(helper.port).startCore(QStringLiteral("/bin/sh"), QStringLiteral("1"), {})),
              std::optional<bool>(false));
}

// A page whose name was made to resolve to loopback reaches the helper's port
// as its own origin, and sends no Origin with a GET: its own name in Host is
// what gives it away. The names of loopback are answered as before.
TEST_F(HelperTest, AnswersOnlyRequestsThatNameLoopbackAsTheirHost) {
    const QString port = QString::number(helper.port);
    const struct {
        QString host;
        const char *status;
    } cases[] = {
        {QStringLiteral("evil.example"), "403"},
        {"rebind.evil.example:" + port, "403"},
        {QStringLiteral("localhost.evil.example"), "403"},
        {QStringLiteral("127.0.0.1.evil.example"), "403"},
        {QStringLiteral("192.168.1.1"), "403"},
        {"127.0.0.1:" + port, "200"},
        {"localhost:" + port, "200"},
        {QStringLiteral("LOCALHOST"), "200"},
        {QStringLiteral("127.1.2.3"), "200"},
        {"[::1]:" + port, "200"},
    };
    for (const auto &c : cases) {
        QProcess curl;
        curl.start(QStringLiteral("curl"),
                   {"-s", "-m", "10", "-o", "/dev/null", "-w", "%{http_code}", "--noproxy", "*", "-H",
                    "Host: " + c.host, "-H",
                    QLatin1String(helperprotocol::challengeHeader) + QStringLiteral(": ") + challenge,
                    "http://127.0.0.1:" + port + "/ping"});
        ASSERT_TRUE(curl.waitForFinished(15000));
        EXPECT_EQ(curl.readAllStandardOutput(), c.status) << c.host.toStdString();
    }
}

TEST_F(HelperTest, AnIssuedNonceOutlastsAFloodOfPingsWhichIsRateLimited) {
    // The user's client asks for a nonce; another local program then pings
    // as fast as it can.
    const Headers stop = signedFor("/stop");
    QMap<int, int> statuses;
    constexpr int flood = 100;
    for (int i = 0; i < flood; ++i) {
        const QByteArray other = QByteArray::number(i).rightJustified(2 * helperprotocol::nonceBytes, 'f');
        ++statuses[request(helper.port, "GET", QStringLiteral("/ping"), {},
                           {{helperprotocol::challengeHeader, other}})
                       .status];
    }
    EXPECT_GT(statuses.value(429), 0) << "the flood is slowed down";
    EXPECT_EQ(statuses.value(200) + statuses.value(429), flood);
    // The user's signed request still holds.
    EXPECT_EQ(request(helper.port, "POST", "/stop", {}, stop).status, 200);
    // Plain pings (no nonce asked for) are always answered.
    EXPECT_EQ(request(helper.port, "GET", QStringLiteral("/ping"), {}).status, 200);
}

TEST(HelperNonces, ExpireByTimeAndPingsAreAdmittedAtTheirRate) {
    ManualClock clock;
    const QByteArray token(2 * helperprotocol::tokenBytes, 'a');
    helper::HelperServer server(test::PeerProcess::binPath(QStringLiteral("KerravoCore")), token, &clock);
    ASSERT_TRUE(server.listen(0));
    const auto ping = [&] {
        return request(server.port(), "GET", QStringLiteral("/ping"), {},
                       {{helperprotocol::challengeHeader, challenge}});
    };
    const auto stop = [&](const QByteArray &nonce) {
        return request(server.port(), "POST", QStringLiteral("/stop"), {},
                       {{"Authorization",
                         "Kerravo-HMAC " + helperprotocol::requestMac(token, "POST", "/stop", nonce)},
                        {helperprotocol::nonceHeader, nonce},
                        {helperprotocol::challengeHeader, challenge}})
            .status;
    };
    struct Case {
        const char *name;
        Clock::Duration wait;
        int status;
    };
    const Case cases[] = {
        {"used at once", Clock::Duration(0), 200},
        {"used just within its lifetime", helper::HelperServer::nonceLifetime - Clock::Duration(1), 200},
        {"used once its lifetime is over", helper::HelperServer::nonceLifetime + Clock::Duration(1), 401}};
    for (const Case &c : cases) {
        const Reply issued = ping();
        ASSERT_EQ(issued.status, 200) << c.name;
        clock.advance(c.wait);
        EXPECT_EQ(stop(issued.nonce), c.status) << c.name;
    }

    // A burst, then one per interval.
    clock.advance(helper::HelperServer::nonceLifetime);
    for (int i = 0; i < helper::HelperServer::pingBurst; ++i)
        ASSERT_EQ(ping().status, 200) << i;
    EXPECT_EQ(ping().status, 429);
    clock.advance(helper::HelperServer::pingInterval);
    EXPECT_EQ(ping().status, 200);
    EXPECT_EQ(ping().status, 429);
}

TEST_F(HelperTest, JudgesARequestOnItsHeadersAndNeverReadsAnOversizedBody) {
    // Answered as soon as the headers are in: the gigabyte is never awaited.
    const QByteArray gigabyte = "Content-Type: application/json\r\nContent-Length: 1073741824\r\n\r\n";
    EXPECT_TRUE(rawExchange(helper.port, "POST /start HTTP/1.1\r\nHost: 127.0.0.1\r\n" + gigabyte)
                    .startsWith("HTTP/1.1 401"));
    QByteArray signedHead = "POST /start HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto &[name, value] : signedFor("/start"))
        signedHead += name + ": " + value + "\r\n";
    EXPECT_TRUE(rawExchange(helper.port, signedHead + gigabyte).startsWith("HTTP/1.1 413"));
    EXPECT_TRUE(rawExchange(helper.port, "GET /ping HTTP/1.1\r\nX: " + QByteArray(64 * 1024, 'x'))
                    .startsWith("HTTP/1.1 431"));
}

TEST_F(HelperTest, StartsTheCoreThatThenPresentsTheSecretGivenInTheRequest) {
    CoreServiceOptions options;
    options.helperPort = helper.port;
    options.corePath = corePath;
    options.onEvent = [](const CoreEvent &) {};
    CoreService service(options);
    // The helper answers its ping, so the core is started through it and
    // preload does not wait for the connection.
    EXPECT_EQ(test::runTask(service.preload()), std::optional<QString>(QString()));
    EXPECT_FALSE(service.hasCoreProcess());
    const auto answer = test::runTask(service.invokeAction(ActionMethod::getIsInit), 15000);
    ASSERT_TRUE(answer && *answer);
    EXPECT_EQ((*answer)->data, nlohmann::json(false));
    EXPECT_EQ(test::runTask(service.destroy()), std::optional<bool>(true));
}

// A helper stand-in that answers each path with a fixed status and body,
// remembers the paths it was asked for and everything it was sent. Holding
// `token`, it answers a ping's challenge as the real helper does; without
// it, it is any local program that took the helper's port.
struct ScriptedHelper {
    QTcpServer server;
    QMap<QByteArray, QPair<int, QByteArray>> answers;
    QList<QByteArray> asked;
    QByteArray received;
    QByteArray token;

    ScriptedHelper() {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            QTcpSocket *s = server.nextPendingConnection();
            QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
                const QByteArray request = s->readAll();
                received += request;
                const QByteArray path = request.split(' ').value(1);
                asked << path;
                const auto [status, body] = answers.value(path, {404, "no"});
                QByteArray extra;
                static const QRegularExpression challengeLine(
                    QStringLiteral("(?i)kerravo-challenge: *(\\w+)"));
                const auto m = challengeLine.match(QString::fromLatin1(request));
                const QByteArray nonce(2 * helperprotocol::nonceBytes, '7');
                if (path == "/ping" && m.hasMatch())
                    extra = QByteArray(helperprotocol::nonceHeader) + ": " + nonce + "\r\n" +
                            helperprotocol::proofHeader + ": " +
                            (token.isEmpty()
                                 ? QByteArray(64, 'f')
                                 : helperprotocol::pingProof(token, m.captured(1).toLatin1(), nonce)) +
                            "\r\n";
                s->write("HTTP/1.1 " + QByteArray::number(status) +
                         " X\r\nContent-Length: " + QByteArray::number(body.size()) +
                         "\r\nConnection: close\r\n" + extra + "\r\n" + body);
                s->disconnectFromHost();
            });
        });
    }
};

using HelperClientTest = ConfigHome;

// A service whose helper is `helper`, which answers "/start" with `startBody`.
CoreServiceOptions optionsFor(ScriptedHelper &helper, const QByteArray &startBody,
                              QString corePath = test::PeerProcess::binPath(QStringLiteral("KerravoCore"))) {
    helper.answers["/ping"] = {200, helperprotocol::identity};
    helper.answers["/start"] = {200, startBody};
    helper.answers["/stop"] = {200, ""};
    CoreServiceOptions options;
    options.helperPort = helper.server.serverPort();
    options.corePath = std::move(corePath);
    options.onEvent = [](const CoreEvent &) {};
    options.log = [](QtMsgType, const QString &) {};
    return options;
}

TEST_F(HelperClientTest, AnEmptyPingReplyOrAnUnprovenOneIsNoIdentification) {
    ScriptedHelper helper;
    helper.answers["/ping"] = {200, ""};
    HelperClient client(helper.server.serverPort());
    EXPECT_EQ(test::runTask(client.ping()), std::optional<bool>(false)); // no token installed
    helper.token = writeToken();
    EXPECT_EQ(test::runTask(client.ping()), std::optional<bool>(false));
    helper.answers["/ping"] = {200, helperprotocol::identity};
    EXPECT_EQ(test::runTask(client.ping()), std::optional<bool>(true));
    helper.token.clear(); // the right word, but no proof
    EXPECT_EQ(test::runTask(client.ping()), std::optional<bool>(false));
}

TEST_F(HelperClientTest, ASquatterOnTheHelpersPortGetsNoSecretAndTheCoreRunsAsTheClientsChild) {
    const QByteArray token = writeToken();
    ScriptedHelper squatter; // answers like the helper, but cannot prove it
    CoreService service(optionsFor(squatter, ""));
    EXPECT_EQ(test::runTask(service.preload(), 35000), std::optional<QString>(QString()));
    // The core that connected is the one the client started itself.
    EXPECT_TRUE(service.hasCoreProcess());
    EXPECT_TRUE(service.isConnected());
    EXPECT_EQ(test::runTask(service.destroy()), std::optional<bool>(true));
    EXPECT_EQ(squatter.asked, (QList<QByteArray>{"/ping", "/ping"}));
    EXPECT_FALSE(squatter.received.contains(token));
    EXPECT_FALSE(squatter.received.contains("ecret"));
    EXPECT_FALSE(squatter.received.contains("Authorization"));
}

TEST_F(HelperClientTest, AStartAnsweredWithABodyFallsBackToAChildCoreAndStopIsAlwaysSent) {
    ScriptedHelper helper;
    helper.token = writeToken();
    CoreService service(optionsFor(helper, "started"));
    EXPECT_EQ(test::runTask(service.preload(), 35000), std::optional<QString>(QString()));
    EXPECT_TRUE(service.hasCoreProcess());
    EXPECT_TRUE(service.isConnected());
    EXPECT_EQ(test::runTask(service.destroy()), std::optional<bool>(true));
    // The liveness check, then each call after a proof of its own.
    EXPECT_EQ(helper.asked, (QList<QByteArray>{"/ping", "/ping", "/start", "/ping", "/stop"}));
    // What reached even the proven helper: a signature and a sealed secret.
    EXPECT_FALSE(helper.received.contains(helper.token));
}

TEST_F(HelperClientTest, AHelperStartCountsOnlyOnceItsCoreConnectsAndStartsRunOneAtATime) {
    ScriptedHelper helper;
    helper.token = writeToken();
    ManualClock clock;
    CoreServiceOptions options = optionsFor(helper, "", QStringLiteral("/nonexistent/KerravoCore"));
    options.clock = &clock;
    CoreService service(options);
    struct Outcome {
        bool done = false;
        QString error;
    };
    auto track = [](QCoro::Task<> start, std::shared_ptr<Outcome> outcome) -> QCoro::Task<> {
        try {
            co_await start;
        } catch (const CoreError &e) {
            outcome->error = e.message();
        }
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
    EXPECT_EQ(helper.asked, (QList<QByteArray>{"/ping", "/ping", "/start"}));
    clock.advance(CoreService::childConnectLimit);
    ASSERT_TRUE(first->done);
    EXPECT_EQ(first->error, "Core socket connection timeout");
    ASSERT_TRUE(test::waitUntil([&] { return clock.lastTimerIn() == CoreService::childConnectLimit; }));
    EXPECT_EQ(helper.asked, (QList<QByteArray>{"/ping", "/ping", "/start", "/ping", "/ping", "/start"}));

    // The core the helper launched connects with the secret it was given.
    test::FakeCore core;
    ASSERT_TRUE(core.connectTo(service.port(), service.currentSecret()));
    ASSERT_TRUE(test::waitUntil([&] { return second->done; }));
    EXPECT_TRUE(second->error.isEmpty());
    EXPECT_FALSE(service.hasCoreProcess());
}

} // namespace
