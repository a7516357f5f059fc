/*
 * Sends real TCP and UDP traffic through proxy nodes to reference servers and checks what arrives
 * at local origin and echo servers, what is logged and what is counted. Tests on Protocols drive
 * the data plane directly, with a clock they can move; tests on CoreWithNodes drive the core
 * program through its methods. In both, a configuration is applied, the listener started, and
 * requests then sent to the listening port. The reference servers are shared through Peers, while
 * events pile up within a test, so several loops clear them or remember a starting index.
 */
#include "core_with_nodes.h"
#include "dataplane/socket_io.h"
#include "plane_fixture.h"
#include "protocol_peers.h"
#include "support/free_port.h"
#include "udp_peers.h"

#include <QDir>

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUuid>

#include <atomic>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace kerravo;
using namespace kerravo::test;
using json = nlohmann::json;

namespace {
const QString userId = referenceUserId;
const QString otherId = QStringLiteral("0e8f3c9a-51a2-4b8c-9d0e-3f1a2b4c5d6e");

// Takes the node by value, so the caller's copy stays as it was and one good node can be the base
// for its wrong variants.
json with(json node, const char *key, const std::string &value) {
    node[key] = value;
    return node;
}

// A node of this machine's reference servers: its name and port over the
// settings of its type.
json localNode(const char *name, quint16 port, json settings) {
    settings["name"] = name;
    settings["server"] = "127.0.0.1";
    settings["port"] = port;
    return settings;
}

json ssSettings(const char *cipher, const char *password = "secret") {
    return {{"type", "ss"}, {"cipher", cipher}, {"password", password}};
}

json udp(json settings) {
    settings["udp"] = true;
    return settings;
}

json trojanSettings() {
    return {{"type", "trojan"}, {"password", "secret"}, {"sni", "localhost"}, {"skip-cert-verify", true}};
}

// A vmess node over TLS and a WebSocket, as the reference server's "ws" with TLS listens.
json vmessWsSettings() {
    return {{"type", "vmess"},
            {"uuid", userId.toStdString()},
            {"alterId", 0},
            {"cipher", "auto"},
            {"network", "ws"},
            {"tls", true},
            {"servername", "localhost"},
            {"skip-cert-verify", true},
            {"ws-opts", {{"path", "/tunnel"}}}};
}

QByteArray body(const QByteArray &answer) {
    return answer.mid(answer.indexOf("\r\n\r\n") + 4);
}

// The configuration the core's setupConfig reads from `home`.
bool writeConfig(const QString &home, const json &config) {
    // The file is closed, and its buffer flushed, when the function returns; callers run
    // setupConfig after that and so read the complete text. Truncate drops what an earlier, longer
    // text would leave behind.
    QFile file(home + "/config.json");
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(QByteArray::fromStdString(config.dump())) >= 0;
}

// One row of the node tables. server is a function and not a pointer, so building a table launches
// nothing; the process starts when a test reaches the row, or is reused if Peers already holds it.
// A null result means the server could not be started.
struct NodeCase {
    const char *name;
    std::function<ReferenceServer *()> server;
    json node; // without name, server and port
};

// Gives 14 nodes served by 11 processes: the four plain vmess ciphers ask Peers for the same
// vmess-tcp server, because its settings name no cipher, while each ss cipher needs a server of
// its own. The lambdas hold a reference to the static Peers object and so stay valid after this
// call.
std::vector<NodeCase> liveNodes() {
    auto &p = Peers::instance();
    std::vector<NodeCase> out;
    for (const char *cipher : {"aes-128-gcm", "aes-256-gcm", "chacha20-ietf-poly1305"})
        out.push_back({cipher,
                       [&p, cipher] { return p.ss(cipher); },
                       {{"type", "ss"}, {"cipher", cipher}, {"password", "secret"}}});
    out.push_back({"trojan",
                   [&p] { return p.trojan(); },
                   {{"type", "trojan"},
                    {"password", "secret"},
                    {"sni", "localhost"},
                    {"skip-cert-verify", true},
                    {"alpn", {"http/1.1"}}}});
    for (const char *cipher : {"auto", "aes-128-gcm", "chacha20-poly1305", "none"})
        out.push_back(
            {cipher,
             [&p] { return p.v2ray("vmess", "tcp", false); },
             {{"type", "vmess"}, {"uuid", userId.toStdString()}, {"alterId", 0}, {"cipher", cipher}}});
    out.push_back({"vmess tls",
                   [&p] { return p.v2ray("vmess", "tcp", true); },
                   {{"type", "vmess"},
                    {"uuid", userId.toStdString()},
                    {"alterId", 0},
                    {"cipher", "auto"},
                    {"tls", true},
                    {"servername", "localhost"},
                    {"skip-cert-verify", true}}});
    // The path must equal the /tunnel that the server's wsSettings name. The Host header differs
    // from the server's address, and the tunnel has to work all the same.
    out.push_back({"vmess ws",
                   [&p] { return p.v2ray("vmess", "ws", false); },
                   {{"type", "vmess"},
                    {"uuid", userId.toStdString()},
                    {"alterId", 0},
                    {"cipher", "chacha20-poly1305"},
                    {"network", "ws"},
                    {"ws-opts", {{"path", "/tunnel"}, {"headers", {{"Host", "cdn.test"}}}}}}});
    out.push_back({"vmess ws tls",
                   [&p] { return p.v2ray("vmess", "ws", true); },
                   {{"type", "vmess"},
                    {"uuid", userId.toStdString()},
                    {"alterId", 0},
                    {"cipher", "aes-128-gcm"},
                    {"network", "ws"},
                    {"tls", true},
                    {"skip-cert-verify", true},
                    {"ws-opts", {{"path", "/tunnel"}}}}});
    out.push_back({"vless",
                   [&p] { return p.v2ray("vless", "tcp", false); },
                   {{"type", "vless"}, {"uuid", userId.toStdString()}}});
    out.push_back({"vless tls",
                   [&p] { return p.v2ray("vless", "tcp", true); },
                   {{"type", "vless"},
                    {"uuid", userId.toStdString()},
                    {"tls", true},
                    {"servername", "localhost"},
                    {"skip-cert-verify", true}}});
    out.push_back({"vless ws",
                   [&p] { return p.v2ray("vless", "ws", false); },
                   {{"type", "vless"},
                    {"uuid", userId.toStdString()},
                    {"network", "ws"},
                    {"ws-opts", {{"path", "/tunnel"}}}}});
    return out;
}

struct Protocols : PlaneFixture {
    void SetUp() override {
        if (!havePrograms({"ss-server", "trojan", "v2ray", "openssl"}))
            GTEST_SKIP() << "the reference servers are not installed (scripts/setup-deps)";
        // VMess stamps its header with the time; the node checks it against its
        // own. The plane's timers, armed already, keep what they had left.
        time.clock.changeWallClock(QDateTime::currentMSecsSinceEpoch() * 1000);
    }
    json nodeFor(const NodeCase &c, ReferenceServer *server, const std::string &name) {
        json node = c.node;
        node["name"] = name;
        node["server"] = "127.0.0.1";
        node["port"] = server->port();
        return node;
    }
    std::string logText() const {
        std::string out;
        for (const json &line : eventsOf("log"))
            out += line.dump() + "\n";
        return out;
    }
    // Applies a configuration made of just these nodes and rules and starts the listener, so a
    // test can call it once per node. A failed ASSERT_TRUE in here returns from route alone; the
    // calling test goes on with its next line.
    void route(const std::vector<json> &nodes, const std::vector<std::string> &rules) {
        apply({{"mode", "rule"}, {"proxies", nodes}, {"rules", rules}});
        ASSERT_TRUE(plane->startListener());
    }
};
} // namespace

TEST_F(Protocols, EveryNodeTypeCarriesRequestsToTheOrigin) {
    // 3 MiB and 17 bytes make 3145745, an odd number: no even buffer or frame size divides it, so
    // the last piece is a short one and must not be lost or padded.
    origin.setDocument("/big", QByteArray(3 * 1024 * 1024 + 17, 'z'));
    for (const NodeCase &c : liveNodes()) {
        SCOPED_TRACE(c.name);
        ReferenceServer *server = c.server();
        ASSERT_TRUE(server) << "reference server did not start";
        route({nodeFor(c, server, "node")}, {"MATCH,node"});
        // A name and an address, through both kinds of tunnel.
        const auto small = runTask(getViaTunnel(port, false, "localhost", origin.port(), "/small"));
        ASSERT_TRUE(small);
        EXPECT_EQ(body(*small), "hello /small") << server->output().toStdString();
        const auto big = runTask(getViaTunnel(port, true, "127.0.0.1", origin.port(), "/big"), 30000);
        ASSERT_TRUE(big);
        // Size and count together: a lost or extra byte shows in the size, a changed one in the
        // number of z.
        EXPECT_EQ(body(*big).size(), 3 * 1024 * 1024 + 17);
        EXPECT_EQ(body(*big).count('z'), 3 * 1024 * 1024 + 17);
        // A client that does not wait for the proxy's answers: greeting,
        // request and the stream's first bytes in one write.
        QTcpSocket eager;
        ASSERT_TRUE(
            *runTask(corepeer::connectSocket(&eager, "127.0.0.1", port, corepeer::Deadline::after(5000))));
        // SOCKS5 wants the port as two bytes, high byte first: 8080 is 0x1F90 and goes out as
        // 0x1F, 0x90. The literal before it holds the greeting 05 01 00, the CONNECT head 05 01 00
        // 01 and the address 7f 00 00 01, 11 bytes in all; the length is given because the first
        // zero byte would otherwise end the string.
        const quint16 web = origin.port();
        eager.write(QByteArray("\x05\x01\x00\x05\x01\x00\x01\x7f\x00\x00\x01", 11) + char(web >> 8) +
                    char(web & 0xff) + "GET /eager HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        const auto eagerAnswer = runTask(readToEnd(&eager));
        ASSERT_TRUE(eagerAnswer);
        // The stream starts with the proxy's replies to the greeting and the request, so the body
        // is searched for in the whole of it. A count of exactly one also rules out that the early
        // bytes were sent twice.
        EXPECT_EQ(eagerAnswer->count("hello /eager"), 1) << eagerAnswer->toStdString();
        const auto requests = endedRequests(3);
        ASSERT_GE(requests.size(), 3u);
        EXPECT_EQ(requests.back()["chains"], json::array({"node"}));
        EXPECT_GT(plane->totalTraffic(true)["down"].get<qint64>(), 3 * 1024 * 1024);
        // Clears totals and events so that the next node is measured alone; without it the traffic
        // check above would pass on the bytes of the node before.
        plane->resetTraffic();
        events.clear();
    }
}

// A node's header waits for the client's first bytes, to go out with them;
// a server that speaks first (a mail or SSH server) still gets its stream
// opened, a moment later.
TEST_F(Protocols, AServerThatSpeaksFirstIsReachedThroughEveryNodeType) {
    QTcpServer banner;
    ASSERT_TRUE(banner.listen(QHostAddress::LocalHost));
    QObject::connect(&banner, &QTcpServer::newConnection, [&banner] {
        while (QTcpSocket *socket = banner.nextPendingConnection())
            socket->write("220 ready\r\n");
    });
    for (const NodeCase &c : liveNodes()) {
        // The VMess reference server passes nothing back before the client's
        // first bytes, whoever sends its header when.
        if (c.node["type"] == "vmess")
            continue;
        SCOPED_TRACE(c.name);
        ReferenceServer *server = c.server();
        ASSERT_TRUE(server) << "reference server did not start";
        route({nodeFor(c, server, "node")}, {"MATCH,node"});
        std::unique_ptr<QTcpSocket> tunnel(
            runTask(openTunnel(port, true, "127.0.0.1", banner.serverPort())).value_or(nullptr));
        ASSERT_TRUE(tunnel);
        // The client says nothing: the header goes on its own once the wait
        // is over (the relay may start on its loop a moment after the reply).
        ASSERT_TRUE(waitUntil(
            [&] {
                // Each poll moves the clock by 5 ms instead of one jump at the start, so the limit
                // is passed whenever the relay happens to arm its timer. The banner "220 ready"
                // with its line end is 11 bytes, the amount waited for.
                time.clock.advance(std::chrono::milliseconds(5));
                return tunnel->bytesAvailable() >= 11;
            },
            10000))
            << server->output().toStdString() << logText();
        EXPECT_EQ(tunnel->readAll(), "220 ready\r\n");
    }
}

TEST_F(Protocols, AWrongPasswordOrUuidFailsOnlyThatConnectionWithALogLine) {
    auto &p = Peers::instance();
    struct Wrong {
        const char *name;
        ReferenceServer *server;
        json good, bad;
    };
    const auto withPort = [](json node, ReferenceServer *server, const char *name) {
        node["name"] = name;
        node["server"] = "127.0.0.1";
        node["port"] = server ? server->port() : 1;
        return node;
    };
    ReferenceServer *ss = p.ss("aes-256-gcm");
    ReferenceServer *trojan = p.trojan();
    ReferenceServer *vmess = p.v2ray("vmess", "tcp", false);
    ReferenceServer *vless = p.v2ray("vless", "ws", false);
    ASSERT_TRUE(ss && trojan && vmess && vless);
    const json ssNode{{"type", "ss"}, {"cipher", "aes-256-gcm"}, {"password", "secret"}};
    const json trojanNode{{"type", "trojan"}, {"password", "secret"}, {"skip-cert-verify", true}};
    const json vmessNode{
        {"type", "vmess"}, {"uuid", userId.toStdString()}, {"alterId", 0}, {"cipher", "auto"}};
    const json vlessNode{{"type", "vless"},
                         {"uuid", userId.toStdString()},
                         {"network", "ws"},
                         {"ws-opts", {{"path", "/tunnel"}}}};
    std::vector<Wrong> cases{
        {"ss", ss, ssNode, with(ssNode, "password", "wrong")},
        {"trojan", trojan, trojanNode, with(trojanNode, "password", "wrong")},
        {"vmess", vmess, vmessNode, with(vmessNode, "uuid", otherId.toStdString())},
        {"vless", vless, vlessNode, with(vlessNode, "uuid", otherId.toStdString())},
    };
    for (const Wrong &c : cases) {
        SCOPED_TRACE(c.name);
        route({withPort(c.good, c.server, "good"), withPort(c.bad, c.server, "bad")},
              {"DOMAIN,localhost,bad", "MATCH,good"});
        // A connection through the good node stays open across the failure.
        QTcpSocket *held = *runTask(openTunnel(port, false, "127.0.0.1", origin.port()));
        ASSERT_TRUE(held);
        // Some servers answer a wrong password with silence: the core gives up
        // after its time limit for an answer.
        auto failing = getViaTunnel(port, false, "localhost", origin.port(), "/bad");
        bool done = false;
        std::optional<QByteArray> failed;
        // The coroutine keeps using the lambda's captures after it is suspended, so the lambda is
        // a named variable that outlives the task's work. The request is then pending while the
        // test goes on to steer the clock.
        const auto wait = [&]() -> QCoro::Task<> {
            failed = co_await failing;
            done = true;
        };
        auto waiter = wait();
        // Three steps, in this order. First until the request has ended or the log shows the bad
        // node in use; then up to 300 ms of real time for a server that does answer; then the
        // clock jumps by the whole handshake limit, which ends the wait for a silent one. A jump
        // before the node was in use could come too early to count toward that limit.
        waitUntil([&] { return done || logsContaining("using bad") > 0; });
        waitUntil([&] { return done; }, 300);
        time.clock.advance(std::chrono::milliseconds(corepeer::DataPlane::handshakeLimitMs));
        ASSERT_TRUE(waitUntil([&] { return done; }));
        EXPECT_FALSE(failed->contains("hello /bad"));
        // The failure may come while the node is being dialled or later on the open connection,
        // and the log line differs; either one will do.
        EXPECT_TRUE(waitUntil([&] {
            return logsContaining("bad to localhost") > 0 || logsContaining("dial bad") > 0;
        })) << c.name;
        // Sent on the tunnel opened before the failure: an answer proves that this connection was
        // left alone, and the new request below proves that the good node still takes connections.
        held->write(getRequest("127.0.0.1", origin.port(), "/held"));
        EXPECT_EQ(body(*runTask(readToEnd(held))), "hello /held");
        held->deleteLater();
        EXPECT_EQ(body(*runTask(getViaTunnel(port, true, "127.0.0.1", origin.port(), "/after"))),
                  "hello /after");
        events.clear();
    }
}

// A node whose server closes without a word (it could not resolve the name,
// or reach the address, or took the password for wrong): the line names the
// destination and what the server may have failed at.
TEST_F(Protocols, ANodeThatClosesWithoutAnAnswerIsLoggedWithWhatItMayHaveFailedAt) {
    QTcpServer closer;
    ASSERT_TRUE(closer.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&closer, &QTcpServer::newConnection, &closer, [&closer] {
        while (QTcpSocket *s = closer.nextPendingConnection()) {
            // Closes on the first bytes and not on accept, so the core has connected and sent its
            // request and then sees the stream end with nothing received.
            QObject::connect(s, &QTcpSocket::readyRead, s, [s] {
                s->readAll();
                s->close();
                s->deleteLater();
            });
        }
    });
    route({{{"name", "quiet"},
            {"type", "ss"},
            {"server", "127.0.0.1"},
            {"port", closer.serverPort()},
            {"cipher", "aes-256-gcm"},
            {"password", "secret"}}},
          {"MATCH,quiet"});
    // The two texts differ in the cause they offer: a name may have failed to resolve or to be
    // reached, an address can just have been out of reach and is given with its port.
    const struct {
        const char *host;
        const char *said;
    } cases[] = {
        {"unknown-name.test",
         "quiet to unknown-name.test:80 error: the node closed the connection without an answer: its server "
         "could not resolve the name unknown-name.test or reach it, or the password or uuid is wrong"},
        {"10.9.8.7",
         "quiet to 10.9.8.7:80 error: the node closed the connection without an answer: its server "
         "could not reach 10.9.8.7:80, or the password or uuid is wrong"},
    };
    for (const auto &c : cases) {
        const auto answer = runTask(getViaTunnel(port, true, c.host, 80, "/x"));
        EXPECT_FALSE(answer && answer->contains("hello")) << c.host;
        EXPECT_TRUE(waitUntil([&] { return logsContaining(QString::fromUtf8(c.said)) > 0; }))
            << c.host << "\n"
            << logText();
    }
}

TEST_F(Protocols, DelayTestsAreRealRequestsThroughTheNode) {
    const std::vector<NodeCase> nodes = liveNodes();
    std::vector<json> live;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        ReferenceServer *server = nodes[i].server();
        ASSERT_TRUE(server);
        live.push_back(nodeFor(nodes[i], server, "n" + std::to_string(i)));
    }
    route(live, {"MATCH,DIRECT"});
    const QUrl url(originUrl("127.0.0.1", "/generate_204"));
    // The rule sends ordinary traffic DIRECT, but probe is handed the node itself. The origin's
    // path count must rise by exactly one, so a probe that makes no request, or repeats one, is
    // caught.
    for (const json &node : live) {
        const int before = int(origin.paths().size());
        EXPECT_EQ(runTask(plane->probe(node, url, 5000)), std::optional<bool>(true)) << node.dump();
        EXPECT_EQ(int(origin.paths().size()), before + 1) << node.dump();
    }
    // A node whose server is gone fails; so does one whose answer is not HTTP.
    ReferenceServer gone;
    ASSERT_TRUE(gone.start("ss-server", [](quint16 port, const QString &) {
        return QStringList{"-s", "127.0.0.1", "-p", QString::number(port), "-k", "x", "-m", "aes-128-gcm"};
    }));
    json dead{{"name", "dead"},          {"type", "ss"},   {"server", "127.0.0.1"}, {"port", gone.port()},
              {"cipher", "aes-128-gcm"}, {"password", "x"}};
    // The port was copied into dead while the server ran, so stopping it now leaves a node whose
    // server is gone. The probe has to report false itself, with a limit of 2000 ms; the 10000 is
    // for the task around it.
    gone.stop();
    EXPECT_EQ(runTask(plane->probe(dead, url, 2000), 10000), std::optional<bool>(false));
}

TEST_F(Protocols, OptionsTheCoreDoesNotCarryFailWithALogLineNamingThem) {
    struct Case {
        json node;
        const char *named;
    };
    const std::vector<Case> cases{
        {{{"type", "ss"}, {"cipher", "rc4-md5"}, {"password", "p"}}, "cipher \"rc4-md5\""},
        {{{"type", "ss"}, {"cipher", "aes-128-gcm"}, {"password", "p"}, {"plugin", "obfs"}},
         "plugin \"obfs\""},
        {{{"type", "vless"}, {"uuid", userId.toStdString()}, {"flow", "xtls-rprx-vision"}},
         "flow \"xtls-rprx-vision\""},
        {{{"type", "vmess"}, {"uuid", userId.toStdString()}, {"alterId", 32}, {"cipher", "auto"}},
         "alterId 32"},
        {{{"type", "vmess"}, {"uuid", userId.toStdString()}, {"cipher", "aes-256-cfb"}},
         "cipher \"aes-256-cfb\""},
        {{{"type", "vmess"}, {"uuid", userId.toStdString()}, {"network", "grpc"}}, "network \"grpc\""},
        {{{"type", "trojan"}, {"password", "p"}, {"network", "ws"}}, "network \"ws\""},
        {{{"type", "vless"}, {"uuid", ""}}, "no valid uuid"},
    };
    // Port 9 on loopback just fills in the address: the refusal has to come from the settings, as
    // the expected texts show. The client sees a 502, and the reason is logged once for its
    // request.
    for (const Case &c : cases) {
        json node = c.node;
        node["name"] = "odd";
        node["server"] = "127.0.0.1";
        node["port"] = 9;
        route({node}, {"MATCH,odd"});
        const auto answer = runTask(getViaHttpProxy(port, originUrl("127.0.0.1", "/x")));
        ASSERT_TRUE(answer);
        EXPECT_TRUE(answer->startsWith("HTTP/1.1 502")) << c.named;
        EXPECT_EQ(logsContaining(QString::fromUtf8(c.named)), 1) << c.named;
        events.clear();
    }
    // Also rules out that a refused node was quietly replaced by a direct connection.
    EXPECT_TRUE(origin.paths().isEmpty());
}

TEST_F(Protocols, CertificatesAreCheckedUnlessTheNodeSwitchesItOff) {
    ReferenceServer *trojan = Peers::instance().trojan();
    ASSERT_TRUE(trojan);
    // The certificate names localhost, so sni matches it and trust alone is in question.
    json node{{"name", "t"},          {"type", "trojan"},  {"server", "127.0.0.1"}, {"port", trojan->port()},
              {"password", "secret"}, {"sni", "localhost"}};
    route({node}, {"MATCH,t"});
    // The test's own certificate is trusted by nobody.
    const auto refused = runTask(getViaTunnel(port, false, "127.0.0.1", origin.port(), "/checked"));
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->contains("hello"));
    EXPECT_EQ(logsContaining("certificate not trusted"), 1);

    // Changes the same node in place and applies it again, so the two halves of the test differ in
    // this setting alone.
    node["skip-cert-verify"] = true;
    route({node}, {"MATCH,t"});
    // Events are not cleared in between: the last check counts one line in total for two
    // connections.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(body(*runTask(getViaTunnel(port, false, "127.0.0.1", origin.port(), "/unchecked"))),
                  "hello /unchecked");
    // Said once, not per connection.
    EXPECT_EQ(logsContaining("certificate verification is switched off"), 1);
}

// Datagrams through each node type with "udp" on, from a SOCKS5 client's
// association to an echo server: to an address and to a name (the node
// resolves it), one after another without losing their bounds, a large one.
TEST_F(Protocols, EveryNodeTypeWithUdpOnCarriesDatagramsBothWays) {
    if (!havePrograms({"danted"}))
        GTEST_SKIP() << "dante-server is not installed (scripts/setup-deps)";
    UdpEcho echo;
    ASSERT_TRUE(echo.isBound());
    std::vector<NodeCase> cases = liveNodes();
    // The socks5 node is added here and not in liveNodes, which other tests use without asking for
    // danted.
    cases.push_back({"socks5", [] { return Peers::instance().dante(); }, {{"type", "socks5"}}});
    for (const NodeCase &c : cases) {
        SCOPED_TRACE(c.name);
        ReferenceServer *server = c.server();
        ASSERT_TRUE(server) << "reference server did not start";
        json node = nodeFor(c, server, "node");
        node["udp"] = true;
        route({node}, {"MATCH,node"});
        SocksUdpClient client;
        ASSERT_EQ(client.associate(port), 0);
        for (const char *host : {"127.0.0.1", "localhost"}) {
            // Both datagrams leave before an answer is read. If the tunnel joined them, the first
            // receive would not give back the first payload by itself.
            const QByteArray first = QByteArray("first to ") + host, second(1200, 's');
            ASSERT_TRUE(client.send(host, echo.port(), first));
            ASSERT_TRUE(client.send(host, echo.port(), second));
            for (const QByteArray &sent : {first, second}) {
                const auto answer = client.receive();
                ASSERT_TRUE(answer) << server->output().toStdString() << logText();
                EXPECT_EQ(answer->host, host);
                EXPECT_EQ(answer->port, echo.port());
                EXPECT_EQ(answer->payload, "echo " + sent);
            }
        }
        // Four datagrams but two destinations: the log has one line per flow, not one per
        // datagram.
        EXPECT_EQ(logsContaining("using node"), 2) << logText();
        // The echo puts 5 bytes before each payload: two answers of 1205 bytes and two of 23 make
        // 2456, above the 2400 asked for.
        EXPECT_GT(plane->totalTraffic(true)["down"].get<qint64>(), 2400);
        plane->resetTraffic();
        events.clear();
    }
}

// Where UDP cannot go through the node, the flow is refused with a line that
// says why, and nothing is sent.
TEST_F(Protocols, NodesThatCarryNoUdpRefuseTheFlowWithALogLine) {
    UdpEcho echo;
    struct Case {
        const char *name;
        json node;
        const char *said;
    };
    const json ss{{"name", "node"},          {"type", "ss"},   {"server", "127.0.0.1"}, {"port", 1},
                  {"cipher", "aes-128-gcm"}, {"password", "x"}};
    // Port 1 just fills in the address, as the flow is refused on the node's settings. ss has no
    // udp key, which is what the second case tests, and is also the base of the third.
    const std::vector<Case> cases{
        {"http",
         {{"name", "node"}, {"type", "http"}, {"server", "127.0.0.1"}, {"port", 1}, {"udp", true}},
         "proxy \"node\" of type \"http\" does not carry UDP"},
        {"udp off", ss, "proxy \"node\" does not carry UDP (its \"udp\" is not on)"},
        {"plugin", with(ss, "plugin", "obfs"), "uses plugin \"obfs\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        json node = c.node;
        // Switched on for this case, or the absent udp setting would be a second ground for
        // refusal beside the plugin.
        if (std::string(c.name) == "plugin")
            node["udp"] = true;
        route({node}, {"MATCH,node"});
        SocksUdpClient client;
        // The association itself succeeds even though the node carries no UDP; the refusal belongs
        // to the flow that the first datagram starts.
        ASSERT_EQ(client.associate(port), 0);
        ASSERT_TRUE(client.send("127.0.0.1", echo.port(), "refused"));
        ASSERT_TRUE(waitUntil([&] { return logsContaining(QString::fromUtf8(c.said)) == 1; })) << logText();
        EXPECT_EQ(logsContaining("[UDP] dial node match MATCH() to 127.0.0.1:"), 1) << logText();
        EXPECT_FALSE(client.receive(200));
        events.clear();
    }
    // Checked once over all cases: not one datagram reached the echo server, through the node or
    // directly.
    EXPECT_TRUE(echo.senders.isEmpty());
}

TEST_F(CoreWithNodes, TheCoreCarriesTrafficThroughEachNodeTypeOfASubscription) {
    auto &p = Peers::instance();
    ReferenceServer *ss = p.ss("chacha20-ietf-poly1305");
    ReferenceServer *trojan = p.trojan();
    ReferenceServer *vmess = p.v2ray("vmess", "ws", true);
    ReferenceServer *vless = p.v2ray("vless", "tcp", false);
    ASSERT_TRUE(ss && trojan && vmess && vless);
    // The last two fail in different ways: wrong-trojan reaches a running server with a wrong
    // password, while dead-ss points at port 1, where this test starts no server. dead-ss is left
    // out of the group, as it is used for the delay test alone.
    const json proxies = json::array({
        localNode("ss-node", ss->port(), ssSettings("chacha20-ietf-poly1305")),
        localNode("trojan-node", trojan->port(), trojanSettings()),
        localNode("vmess-node", vmess->port(), vmessWsSettings()),
        localNode("vless-node", vless->port(), {{"type", "vless"}, {"uuid", userId.toStdString()}}),
        localNode("wrong-trojan", trojan->port(),
                  {{"type", "trojan"}, {"password", "wrong"}, {"skip-cert-verify", true}}),
        localNode("dead-ss", 1, ssSettings("aes-128-gcm", "x")),
    });
    const QString home = work.filePath("home");
    ASSERT_TRUE(QDir().mkpath(home));
    ASSERT_EQ(call("initClash", text({{"home-dir", home.toStdString()}, {"version", 10}})), json(true));
    json config{{"mode", "rule"},
                {"log-level", "info"},
                {"proxies", proxies},
                {"proxy-groups",
                 json::array({{{"name", "Proxy"},
                               {"type", "select"},
                               {"proxies",
                                {"ss-node", "trojan-node", "vmess-node", "vless-node", "wrong-trojan"}}}})},
                {"rules", {"MATCH,Proxy"}}};
    {
        QFile candidate(home + "/candidate.yaml");
        ASSERT_TRUE(candidate.open(QIODevice::WriteOnly));
        candidate.write(QByteArray::fromStdString(config.dump()));
    }
    ASSERT_EQ(call("validateConfig", json(config.dump())), json(""));
    // The core's port: one the core could bind, chosen again when another suite holds it.
    call("startLog");
    // Each attempt repeats the whole sequence, since the port is part of the file: write it, let
    // setupConfig read it, then start the listener, whose success shows that the port could be
    // bound. The && chain stops at the first step that fails, and false asks for another
    // candidate.
    const quint16 mixedPort = onFreePort([&](quint16 candidate) {
        config["mixed-port"] = candidate;
        return writeConfig(home, config) &&
               call("setupConfig", text({{"selected-map", {{"Proxy", "ss-node"}}}, {"test-url", ""}})) ==
                   json("") &&
               call("startListener") == json(true);
    });
    ASSERT_NE(mixedPort, 0);

    const QString url = QStringLiteral("http://127.0.0.1:%1/through").arg(origin.port());
    // The group is switched while the core runs, with no new setupConfig in between. Each node
    // then carries a proxy request to an address and a tunnel to a name.
    for (const char *node : {"ss-node", "trojan-node", "vmess-node", "vless-node"}) {
        ASSERT_EQ(call("changeProxy", text({{"group-name", "Proxy"}, {"proxy-name", node}})), json(""))
            << node;
        const auto answer = runTask(getViaHttpProxy(mixedPort, url));
        ASSERT_TRUE(answer) << node;
        EXPECT_EQ(body(*answer), "hello /through") << node;
        const auto tunnelled = runTask(getViaTunnel(mixedPort, true, "localhost", origin.port(), "/tunnel"));
        ASSERT_TRUE(tunnelled) << node;
        EXPECT_EQ(body(*tunnelled), "hello /tunnel") << node;
    }
    // A wrong password fails that connection only, with a log line.
    ASSERT_EQ(call("changeProxy", text({{"group-name", "Proxy"}, {"proxy-name", "wrong-trojan"}})), json(""));
    const auto refused = runTask(getViaHttpProxy(mixedPort, url));
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->contains("hello"));
    EXPECT_TRUE(waitUntil([&] { return logsWith("wrong-trojan to 127.0.0.1") > 0; }));

    ASSERT_EQ(call("changeProxy", text({{"group-name", "Proxy"}, {"proxy-name", "vless-node"}})), json(""));
    EXPECT_EQ(body(*runTask(getViaHttpProxy(mixedPort, url))), "hello /through");

    // Delay tests are real requests through the node.
    const auto delay = [&](const char *name) {
        // The answer is JSON text inside a JSON string, so it is parsed a second time. The call is
        // allowed 15000 ms against the test's 5000, so a slow node is reported by the core and not
        // as a lost call. Without a string the result is an empty object, whose value() gives the
        // defaults and fails the checks below.
        const auto answer = call(
            "asyncTestDelay",
            text({{"proxy-name", name},
                  {"timeout", 5000},
                  {"test-url",
                   QStringLiteral("http://127.0.0.1:%1/generate_204").arg(origin.port()).toStdString()}}),
            15000);
        EXPECT_TRUE(answer && answer->is_string()) << name;
        return answer && answer->is_string() ? json::parse(answer->get<std::string>()) : json::object();
    };
    for (const char *node : {"ss-node", "trojan-node", "vmess-node", "vless-node"})
        EXPECT_GT(delay(node).value("value", 0), 0) << node;
    // Both fail at once: a failure, not a time-out (-1 either way, the kind beside it).
    for (const char *node : {"dead-ss", "wrong-trojan"}) {
        const json failed = delay(node);
        EXPECT_EQ(failed.value("value", 0), -1) << node;
        EXPECT_EQ(failed.value("failure", ""), "error") << node;
    }
}

// The real core: a connection's row and its "request" event count what
// the program got and sent, not the node's encrypted and framed stream, for
// a plain proxy request and a CONNECT tunnel alike.
TEST_F(CoreWithNodes, ARequestCountsTheBytesTheProgramGotNotTheNodesStream) {
    if (!havePrograms({"curl"}))
        GTEST_SKIP() << "curl is not installed";
    auto &p = Peers::instance();
    ReferenceServer *ss = p.ss("aes-256-gcm");
    ReferenceServer *trojan = p.trojan();
    ReferenceServer *vmess = p.v2ray("vmess", "ws", true);
    ASSERT_TRUE(ss && trojan && vmess);
    const json proxies = json::array({
        localNode("ss-node", ss->port(), ssSettings("aes-256-gcm")),
        localNode("trojan-node", trojan->port(), trojanSettings()),
        localNode("vmess-node", vmess->port(), vmessWsSettings()),
    });
    const QString home = work.filePath("home");
    ASSERT_TRUE(QDir().mkpath(home));
    ASSERT_EQ(call("initClash", text({{"home-dir", home.toStdString()}, {"version", 10}})), json(true));
    // DIRECT is a member of the group so that the same bounds are checked without a node: they
    // have to hold for it and for the nodes alike, as the program gets the same bytes either way.
    json config{
        {"mode", "rule"},
        {"proxies", proxies},
        {"proxy-groups", json::array({{{"name", "Proxy"},
                                       {"type", "select"},
                                       {"proxies", {"DIRECT", "ss-node", "trojan-node", "vmess-node"}}}})},
        {"rules", {"MATCH,Proxy"}}};
    const quint16 mixedPort = onFreePort([&](quint16 candidate) {
        config["mixed-port"] = candidate;
        return writeConfig(home, config) &&
               call("setupConfig", text({{"selected-map", {{"Proxy", "DIRECT"}}}, {"test-url", ""}})) ==
                   json("") &&
               call("startListener") == json(true);
    });
    ASSERT_NE(mixedPort, 0);

    // A whole download, plain and through a CONNECT tunnel, with curl.
    constexpr qint64 size = 24 << 20;
    const QString url = QStringLiteral("http://127.0.0.1:%1/big/%2").arg(origin.port()).arg(size);
    const QString proxy = QStringLiteral("http://127.0.0.1:%1").arg(mixedPort);
    // Waits for a request event of this node that was added at or after mark and has a download
    // count, so events of earlier rounds are left out. The node comes first in chains, before the
    // group. If several match, the last one is taken.
    const auto endedRequest = [&](std::size_t mark, const char *node) {
        json request;
        waitUntil([&] {
            for (std::size_t i = mark; i < core.events.size(); ++i)
                if (core.events[i].first == "request" && core.events[i].second["chains"].front() == node &&
                    core.events[i].second["download"].get<qint64>() > 0)
                    request = core.events[i].second;
            return !request.is_null();
        });
        return request;
    };
    for (const char *node : {"DIRECT", "ss-node", "trojan-node", "vmess-node"}) {
        ASSERT_EQ(call("changeProxy", text({{"group-name", "Proxy"}, {"proxy-name", node}})), json(""))
            << node;
        for (const bool tunnel : {false, true}) {
            const std::string what = std::string(node) + (tunnel ? " (CONNECT)" : " (plain)");
            const std::size_t mark = core.events.size();
            QProcess curl;
            // -w prints the body size and the head size with one space between, for example
            // "25165824 150", which the split below turns into two fields.
            QStringList args{"-s", "-o",  "/dev/null", "-w", "%{size_download} %{size_header}",
                             "-x", proxy, url};
            // -p makes curl open a CONNECT tunnel even for an http URL, which it would otherwise
            // send to the proxy as a plain request.
            if (tunnel)
                args.prepend("-p");
            curl.start("curl", args);
            ASSERT_TRUE(waitUntil([&] { return curl.state() == QProcess::NotRunning; }, 30000)) << what;
            const QList<QByteArray> got = curl.readAllStandardOutput().split(' ');
            ASSERT_EQ(got.size(), 2) << what;
            ASSERT_EQ(got[0].toLongLong(), size) << what;
            // What curl read, less the proxy's own answer to CONNECT ("200
            // Connection established"), which curl counts as a head it read.
            const qint64 received = got[0].toLongLong() + got[1].toLongLong();
            const json request = endedRequest(mark, node);
            const qint64 down = request.value("download", qint64(0));
            // The upper bound has no slack: a single byte counted beyond what curl read breaks it.
            // Below it, 64 bytes are allowed for the answer to CONNECT, which curl counts and the
            // core does not have to: "HTTP/1.1 200 Connection established" with its blank line
            // takes 39.
            EXPECT_GE(down, received - 64) << what;
            EXPECT_LE(down, received) << what;
            EXPECT_GT(request.value("upload", qint64(0)), 0) << what;
            // The upload is a request without a body, so it is above zero and stays within 512
            // bytes; a node's handshake counted in by mistake would push it up.
            EXPECT_LE(request.value("upload", qint64(0)), 512) << what;
        }
        // A program that reads 1 MB and closes with the rest unread: its
        // system resets the connection, and what the core's socket still
        // held for it never arrived. Counted: what it read and the little its
        // own receive buffer held.
        const std::size_t mark = core.events.size();
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        // A small receive buffer limits how much the system takes in after the program stops
        // reading; Linux doubles the value, to 128 KiB here. It is set before connect, since the
        // window scale offered to the peer is settled as the connection opens.
        const int room = 64 * 1024;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
        // A stalled transfer makes recv return -1 after 10 seconds, which ends the reader's loop;
        // the check for 1 MiB then fails instead of the test hanging.
        const timeval limit{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(mixedPort);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
        const QByteArray ask = "GET " + url.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        ASSERT_EQ(::send(fd, ask.constData(), size_t(ask.size()), MSG_NOSIGNAL), ask.size());
        std::atomic<qint64> received{0};
        std::atomic<bool> stopped{false};
        // recv and the sleep block, so they run on a thread of their own while the test thread
        // goes on polling in waitUntil. received and stopped are used by both threads and are
        // therefore atomic.
        std::thread reader([&] {
            char buffer[16384];
            // Checked before each recv, so the last one may overshoot: from 1048575 bytes, a full
            // buffer of 16384 gives at most 1064959.
            while (received < (1 << 20)) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                received += n;
            }
            // The core's socket fills while this program reads no more.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            ::close(fd);
            stopped = true;
        });
        ASSERT_TRUE(waitUntil([&] { return stopped.load(); }, 20000)) << node;
        reader.join();
        ASSERT_GE(received.load(), 1 << 20) << node;
        const json request = endedRequest(mark, node);
        const qint64 down = request.value("download", qint64(0));
        // At least what was read, as that did arrive, and at most 512 KiB more for what the
        // system's buffers held. With about 1 MiB read, the count thus ends near 1.5 MiB at most,
        // far from the 24 MiB of the whole document.
        EXPECT_GE(down, received.load()) << node << " given up";
        EXPECT_LE(down, received.load() + 512 * 1024) << node << " given up";
    }
}

// The real core: an association on its mixed port carries datagrams through
// the selected node, and getProxies says which nodes and groups carry UDP.
TEST_F(CoreWithNodes, DatagramsGoThroughTheSelectedNodeAndProxiesSayWhichCarryUdp) {
    auto &p = Peers::instance();
    ReferenceServer *ss = p.ss("aes-256-gcm");
    ReferenceServer *trojan = p.trojan();
    ASSERT_TRUE(ss && trojan);
    UdpEcho echo;
    // ss-udp and ss-tcp-only use one server and differ in the udp setting alone. http-node and
    // ss-plugin have udp on and still carry none, because of their type and their plugin; port 1
    // just fills in their address.
    const json proxies = json::array({
        localNode("ss-udp", ss->port(), udp(ssSettings("aes-256-gcm"))),
        localNode("trojan-udp", trojan->port(), udp(trojanSettings())),
        localNode("ss-tcp-only", ss->port(), ssSettings("aes-256-gcm")),
        localNode("http-node", 1, udp({{"type", "http"}})),
        localNode("ss-plugin", 1, udp(with(ssSettings("aes-256-gcm", "x"), "plugin", "obfs"))),
    });
    const QString home = work.filePath("home");
    ASSERT_TRUE(QDir().mkpath(home));
    ASSERT_EQ(call("initClash", text({{"home-dir", home.toStdString()}, {"version", 10}})), json(true));
    json config{{"mode", "rule"},
                {"log-level", "info"},
                {"proxies", proxies},
                {"proxy-groups",
                 json::array({{{"name", "Proxy"},
                               {"type", "select"},
                               {"proxies", {"ss-udp", "trojan-udp", "ss-tcp-only", "http-node"}}},
                              {{"name", "Outer"}, {"type", "select"}, {"proxies", {"Proxy", "DIRECT"}}}})},
                {"rules", {"MATCH,Outer"}}};
    call("startLog");
    const quint16 mixedPort = onFreePort([&](quint16 candidate) {
        config["mixed-port"] = candidate;
        return writeConfig(home, config) &&
               call("setupConfig", text({{"selected-map", {{"Proxy", "ss-udp"}}}, {"test-url", ""}})) ==
                   json("") &&
               call("startListener") == json(true);
    });
    ASSERT_NE(mixedPort, 0);

    const auto udpFlags = [&] {
        const json all = json::parse(call("getProxies")->dump());
        std::map<std::string, bool> flags;
        for (const char *name :
             {"ss-udp", "trojan-udp", "ss-tcp-only", "http-node", "ss-plugin", "Proxy", "Outer", "DIRECT"})
            flags[name] = all[name].value("udp", false);
        return flags;
    };
    // Proxy is true because ss-udp is selected in it, and Outer is true through Proxy: the flag is
    // passed up from the selected member.
    const std::map<std::string, bool> expected{
        {"ss-udp", true},     {"trojan-udp", true}, {"ss-tcp-only", false}, {"http-node", false},
        {"ss-plugin", false}, {"Proxy", true},      {"Outer", true},        {"DIRECT", true}};
    EXPECT_EQ(udpFlags(), expected);

    struct Step {
        const char *node;
        bool answered;
        const char *said;
    };
    // The names in the log line run from the node outward, ss-udp/Proxy/Outer, although the rule
    // names Outer. Each text has to differ from those of the other steps, because logsWith counts
    // over the whole run.
    for (const Step &step : {Step{"ss-udp", true, "using ss-udp/Proxy/Outer"},
                             Step{"trojan-udp", true, "using trojan-udp/Proxy/Outer"},
                             Step{"http-node", false, "of type \"http\" does not carry UDP"},
                             Step{"ss-tcp-only", false, "does not carry UDP (its \"udp\" is not on)"}}) {
        SCOPED_TRACE(step.node);
        ASSERT_EQ(call("changeProxy", text({{"group-name", "Proxy"}, {"proxy-name", step.node}})), json(""));
        // A new association for each step, so the datagram starts a new flow under the node just
        // selected.
        SocksUdpClient client;
        ASSERT_EQ(client.associate(mixedPort), 0);
        ASSERT_TRUE(client.send("127.0.0.1", echo.port(), step.node));
        const auto answer = client.receive(step.answered ? 5000 : 300);
        EXPECT_EQ(answer.has_value(), step.answered);
        if (answer) {
            EXPECT_EQ(answer->payload, QByteArray("echo ") + step.node);
        }
        EXPECT_TRUE(waitUntil([&] { return logsWith(QString::fromUtf8(step.said)) > 0; }));
        // The group follows its selected node.
        EXPECT_EQ(udpFlags()["Proxy"], step.answered);
    }
}

// A subscription of share links (base64, as panels serve it) read by the real
// core as a proxy provider, over http and from a file: every node it names
// carries traffic through its real server.
TEST_F(CoreWithNodes, AShareLinkSubscriptionGivesAProviderItsNodesOverHttpAndFromAFile) {
    auto &p = Peers::instance();
    ReferenceServer *ss = p.ss("chacha20-ietf-poly1305");
    ReferenceServer *trojan = p.trojan();
    ReferenceServer *vmess = p.v2ray("vmess", "ws", false);
    ReferenceServer *vless = p.v2ray("vless", "tcp", true);
    ASSERT_TRUE(ss && trojan && vmess && vless);
    const QByteArray id = userId.toUtf8();
    // Builds the subscription text: four links, one per line, and the whole of it then in base64.
    // suffix goes into the node names, giving "ss web" and "ss file", so the nodes of the two
    // providers stay apart in the one group that uses both.
    const auto links = [&](const QByteArray &suffix) {
        // A vmess link is base64 over this JSON object, with port and aid written as strings; the
        // other three links are URLs with the name after the #.
        const json vmessLink{{"v", "2"},
                             {"ps", ("vmess" + suffix).toStdString()},
                             {"add", "127.0.0.1"},
                             {"port", QString::number(vmess->port()).toStdString()},
                             {"id", id.toStdString()},
                             {"aid", "0"},
                             {"scy", "auto"},
                             {"net", "ws"},
                             {"path", "/tunnel"},
                             {"host", "cdn.test"},
                             {"tls", ""}};
        return ("ss://" +
                QByteArray("chacha20-ietf-poly1305:secret").toBase64(QByteArray::Base64UrlEncoding) +
                "@127.0.0.1:" + QByteArray::number(ss->port()) + "#ss" + suffix + "\n" +
                "trojan://secret@127.0.0.1:" + QByteArray::number(trojan->port()) +
                "?sni=localhost&allowInsecure=1#trojan" + suffix + "\n" + "vmess://" +
                QByteArray::fromStdString(vmessLink.dump()).toBase64() + "\n" + "vless://" + id +
                "@127.0.0.1:" + QByteArray::number(vless->port()) +
                "?encryption=none&security=tls&sni=localhost&allowInsecure=1&type=tcp#vless" + suffix + "\n")
            .toBase64();
    };
    origin.setDocument("/sub", links(" web"));
    const QString home = work.filePath("home");
    ASSERT_TRUE(QDir().mkpath(home + "/providers"));
    {
        QFile file(home + "/providers/local.txt");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(links(" file"));
    }
    ASSERT_EQ(call("initClash", text({{"home-dir", home.toStdString()}, {"version", 10}})), json(true));
    // Logging must be on before the listener starts, because the port is read from the log below.
    call("startLog");
    const json config{
        {"mode", "rule"},
        {"log-level", "info"},
        {"mixed-port", 0},
        {"proxy-providers",
         {{"web",
           {{"type", "http"},
            {"url", QStringLiteral("http://127.0.0.1:%1/sub").arg(origin.port()).toStdString()},
            {"path", "providers/web.txt"}}},
          {"local", {{"type", "file"}, {"path", "providers/local.txt"}}}}},
        {"proxy-groups", json::array({{{"name", "Links"}, {"type", "select"}, {"use", {"web", "local"}}}})},
        {"rules", {"MATCH,Links"}}};
    {
        QFile file(home + "/config.json");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(config.dump()));
    }
    ASSERT_EQ(call("setupConfig", text({{"selected-map", json::object()}, {"test-url", ""}})), json(""));
    ASSERT_EQ(call("startListener"), json(true));
    quint16 mixedPort = 0;
    // mixed-port is 0 in the configuration, so the port is not known beforehand and is taken from
    // the log; 0 here means that the line has not come yet.
    ASSERT_TRUE(waitUntil([&] { return (mixedPort = core.mixedPortFromLog()) != 0; }));
    // The web nodes come from the download, so no node is selected before this line has appeared.
    ASSERT_TRUE(waitUntil([&] { return logsWith("provider \"web\" downloaded: 4 entries") > 0; }));
    for (const char *provider : {"web", "local"})
        EXPECT_EQ(json::parse(call("getExternalProvider", json(provider))->get<std::string>())["count"], 4)
            << provider;

    const QString url = QStringLiteral("http://127.0.0.1:%1/through").arg(origin.port());
    for (const char *kind : {"ss", "trojan", "vmess", "vless"})
        for (const char *suffix : {" web", " file"}) {
            const std::string node = std::string(kind) + suffix;
            ASSERT_EQ(call("changeProxy", text({{"group-name", "Links"}, {"proxy-name", node}})), json(""))
                << node;
            // Events from here on belong to this node's request. The chain must be the node and
            // then Links, which shows that the traffic took this node and not some other way to
            // the same origin.
            const std::size_t mark = core.events.size();
            const auto answer = runTask(getViaHttpProxy(mixedPort, url));
            ASSERT_TRUE(answer) << node;
            EXPECT_EQ(body(*answer), "hello /through") << node;
            EXPECT_TRUE(waitUntil([&] {
                for (std::size_t i = mark; i < core.events.size(); ++i)
                    if (core.events[i].first == "request" &&
                        core.events[i].second["chains"] == json::array({node, "Links"}))
                        return true;
                return false;
            })) << node;
        }
}
