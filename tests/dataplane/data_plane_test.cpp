#include "plane_fixture.h"
#include "support/free_port.h"

#include "dataplane/dns_message.h"
#include "dataplane/dns_resolver.h"
#include "dataplane/fd_relay.h"
#include "dataplane/proxy_session.h"
#include "dataplane/relay_loops.h"
#include "dataplane/socket_io.h"

#include <QDeadlineTimer>
#include <QNetworkDatagram>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QThread>
#include <QUdpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

using namespace kerravo;
using namespace kerravo::test;
using json = nlohmann::json;

namespace {
QByteArray body(const QByteArray &answer) {
    return answer.mid(answer.indexOf("\r\n\r\n") + 4);
}

struct CurlRun {
    int exitCode = -1;
    QByteArray output;
};

// One run of curl with `arguments`, the event loop turning meanwhile so that
// the plane in this process serves it. The proxy comes only from the
// arguments, never from the environment.
CurlRun runCurl(QStringList arguments) {
    QProcess curl;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"})
        env.remove(QString::fromLatin1(name));
    curl.setProcessEnvironment(env);
    curl.setProcessChannelMode(QProcess::MergedChannels);
    curl.start(QStringLiteral("curl"),
               QStringList{"-sS", "--max-time", "20", "-w", "|%{http_code}"} + arguments);
    if (!curl.waitForStarted(5000))
        return {};
    waitUntil([&] { return curl.state() == QProcess::NotRunning; }, 25000);
    if (curl.state() != QProcess::NotRunning) {
        curl.kill();
        curl.waitForFinished(3000);
        return {};
    }
    return {curl.exitCode(), curl.readAll()};
}

json connectionWithHost(const json &connections, const std::string &host) {
    for (const auto &c : connections["connections"])
        if (c["metadata"]["host"] == host)
            return c;
    return json();
}
} // namespace

using MixedPort = PlaneFixture;

TEST_F(MixedPort, CarriesHttpConnectAndSocksRequestsToTheOrigin) {
    apply({{"mode", "direct"}});
    ASSERT_TRUE(plane->startListener());
    const quint16 web = origin.port();

    const auto plain = runTask(getViaHttpProxy(port, originUrl("127.0.0.1", "/plain?q=1")));
    ASSERT_TRUE(plain);
    EXPECT_EQ(body(*plain), "hello /plain?q=1");
    // The origin gets the request in its own form, without proxy headers.
    ASSERT_EQ(origin.heads().size(), 1);
    EXPECT_TRUE(origin.heads()[0].startsWith("GET /plain?q=1 HTTP/1.1\r\n"));
    EXPECT_FALSE(origin.heads()[0].toLower().contains("proxy-connection"));

    for (const auto &[socks, host, path] :
         {std::tuple{false, "localhost", "/connect"}, std::tuple{true, "localhost", "/socks-name"},
          std::tuple{true, "127.0.0.1", "/socks-ip"}}) {
        const auto answer = runTask(getViaTunnel(port, socks, host, web, path));
        ASSERT_TRUE(answer);
        EXPECT_EQ(body(*answer), QByteArray("hello ") + path) << path;
    }

    // Sessions report from their relay loops: their events and their leaving
    // the list follow the answer by a turn of those loops.
    // A tunnel ends once its client has closed, which may come after the
    // next request is over: the rows are told apart by their kind.
    const auto requests = endedRequests(4);
    ASSERT_EQ(requests.size(), 4u);
    const auto ofType = [&](const char *type) {
        std::vector<json> rows;
        for (const auto &r : requests)
            if (r["metadata"]["type"] == type)
                rows.push_back(r);
        return rows;
    };
    const auto forwarded = ofType("HTTP"), connected = ofType("HTTPConnect"), socks = ofType("Socks5");
    ASSERT_EQ(forwarded.size(), 1u);
    ASSERT_EQ(connected.size(), 1u);
    ASSERT_EQ(socks.size(), 2u);
    EXPECT_EQ(forwarded[0]["metadata"]["destinationIP"], "127.0.0.1");
    EXPECT_EQ(connected[0]["metadata"]["host"], "localhost");
    for (const auto &r : socks)
        EXPECT_EQ(r["metadata"]["destinationPort"], std::to_string(web));
    for (const auto &r : requests) {
        EXPECT_EQ(r["chains"], json::array({"DIRECT"}));
        EXPECT_EQ(r["metadata"]["network"], "tcp");
        EXPECT_EQ(r["metadata"]["sourceIP"], "127.0.0.1");
        EXPECT_FALSE(QDateTime::fromString(QString::fromStdString(r["start"]), Qt::ISODateWithMs).isNull());
    }
    EXPECT_GT(plane->totalTraffic(false)["down"].get<qint64>(), 4 * 10);
    EXPECT_GT(plane->totalTraffic(false)["up"].get<qint64>(), 0);
    // Direct traffic is not proxied traffic.
    EXPECT_EQ(plane->totalTraffic(true), json({{"up", 0}, {"down", 0}}));
    EXPECT_TRUE(waitUntil([&] { return plane->connections()["connections"].empty(); }));
}

// A row's start reads as Qt's own ISO form of the instant would, across
// leap days, the ends of days and years, and before 1970.
TEST(ConnectionRow, StartIsTheInstantInIsoFormWithMilliseconds) {
    for (const qint64 ms : {qint64(0), qint64(-1), qint64(951782400000), qint64(1709251199999),
                            qint64(1735689599999), qint64(4102444800123), qint64(1797500854321)}) {
        corepeer::ProxySession::Record record;
        record.startMs = ms;
        EXPECT_EQ(corepeer::ProxySession::infoOf(record)["start"],
                  QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs).toStdString())
            << ms;
    }
}

TEST_F(MixedPort, ServesCurlAsAnHttpProxyAndAsASocks5Proxy) {
    ASSERT_FALSE(QStandardPaths::findExecutable("curl").isEmpty()) << "curl is not installed";
    apply({{"mode", "rule"}, {"rules", {"DOMAIN,blocked.test,REJECT", "MATCH,DIRECT"}}});
    ASSERT_TRUE(plane->startListener());
    const QString proxy = QStringLiteral("127.0.0.1:%1").arg(quint16(port));
    const QString web = QStringLiteral("localhost:%1").arg(origin.port());
    const QString webIp = QStringLiteral("127.0.0.1:%1").arg(origin.port());
    struct Case {
        const char *what;
        QStringList arguments;
        int exitCode;
        QByteArray output; // how the run's print ends: body, "|", status
    };
    const Case cases[] = {
        {"http proxy, absolute URI",
         {"-x", "http://" + proxy, "http://" + web + "/plain?q=1"},
         0,
         "hello /plain?q=1|200"},
        {"http proxy, CONNECT tunnel",
         {"-p", "-x", "http://" + proxy, "http://" + web + "/tunnel"},
         0,
         "hello /tunnel|200"},
        {"socks5, name resolved by the proxy",
         {"-x", "socks5h://" + proxy, "http://" + web + "/socks5h"},
         0,
         "hello /socks5h|200"},
        {"socks5, address resolved by curl",
         {"-x", "socks5://" + proxy, "http://" + webIp + "/socks5"},
         0,
         "hello /socks5|200"},
        {"a POST body through the proxy",
         {"-x", "http://" + proxy, "--data-binary", "abc", "http://" + web + "/post"},
         0,
         "hello /post|200"},
        // Refused by the rules: a status for the http proxy, a failed
        // hand-shake for socks5 (curl's "proxy handshake" error, 97).
        {"http proxy, rejected host", {"-x", "http://" + proxy, "http://blocked.test/"}, 0, "|403"},
        {"socks5, rejected host", {"-x", "socks5h://" + proxy, "http://blocked.test/"}, 97, "|000"},
    };
    for (const Case &c : cases) {
        const CurlRun run = runCurl(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.what << ": " << run.output.toStdString();
        EXPECT_TRUE(run.output.endsWith(c.output)) << c.what << ": " << run.output.toStdString();
    }
    EXPECT_EQ(logsContaining("rejected by REJECT"), 2);
    EXPECT_TRUE(waitUntil([&] { return plane->connections()["connections"].empty(); }));
}

// Clients write as they please: a hand-shake a byte at a time, a head split
// inside its blank line, the first bytes of the stream in one write with the
// CONNECT head. All of it arrives, in order, once.
TEST_F(MixedPort, RequestsInPiecesOrWithTheStreamsFirstBytesAreReadWhole) {
    apply({{"mode", "direct"}});
    ASSERT_TRUE(plane->startListener());
    const quint16 web = origin.port();
    const auto get = [](const char *path) {
        return QByteArray("GET ") + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    };
    QByteArray portBytes;
    portBytes.append(char(web >> 8)).append(char(web & 0xff));
    QByteArray socks = QByteArray("\x05\x01\x00\x05\x01\x00\x01\x7f\x00\x00\x01", 11) + portBytes;
    QList<QByteArray> bytewise;
    for (const char c : socks)
        bytewise << QByteArray(1, c);
    bytewise << get("/socks-bytes");
    const QByteArray absolute =
        "GET " + originUrl("127.0.0.1", "/split").toUtf8() + " HTTP/1.1\r\nHost: x\r\n\r\n";
    const QByteArray connect = "CONNECT 127.0.0.1:" + QByteArray::number(web) + " HTTP/1.1\r\n\r\n";
    struct Case {
        const char *path;
        QList<QByteArray> pieces;
    };
    const std::vector<Case> cases{
        {"/socks-bytes", bytewise},
        {"/split", {absolute.left(absolute.size() - 3), absolute.right(3)}},
        {"/together", {connect.left(10), connect.mid(10) + get("/together")}},
    };
    for (const Case &c : cases) {
        QTcpSocket client;
        ASSERT_TRUE(
            *runTask(corepeer::connectSocket(&client, "127.0.0.1", port, corepeer::Deadline::after(5000))));
        for (const QByteArray &piece : c.pieces) {
            client.write(piece);
            ASSERT_TRUE(client.waitForBytesWritten(5000));
            // Each piece reaches the session on a turn of its own.
            QThread::msleep(5);
        }
        const auto answer = runTask(readToEnd(&client));
        ASSERT_TRUE(answer) << c.path;
        EXPECT_EQ(answer->count(QByteArray("hello ") + c.path), 1)
            << c.path << ": " << answer->toHex(' ').toStdString();
    }
}

TEST_F(MixedPort, ListsOpenConnectionsAndClosesThemAtOnce) {
    apply({{"mode", "direct"}});
    ASSERT_TRUE(plane->startListener());
    std::unique_ptr<QTcpSocket> first(*runTask(openTunnel(port, false, "localhost", origin.port())));
    std::unique_ptr<QTcpSocket> second(*runTask(openTunnel(port, true, "127.0.0.1", origin.port())));
    ASSERT_TRUE(first && second);
    first->write(getRequest("localhost", origin.port(), "/hold"));
    second->write(getRequest("127.0.0.1", origin.port(), "/hold"));
    ASSERT_TRUE(waitUntil([&] { return first->bytesAvailable() > 1000 && second->bytesAvailable() > 1000; }));

    // What the clients received counts, looked at again a moment after it
    // was handed to them (their systems' acknowledgements come in real time).
    json list;
    const auto counted = [&] {
        list = plane->connections();
        for (const json &each : list["connections"])
            if (each["download"].get<qint64>() < 1000)
                return false;
        return list["connections"].size() == 2;
    };
    for (int step = 0; step < 3 && !counted(); ++step) {
        waitUntil([] { return false; }, 100);
        time.clock.advance(std::chrono::milliseconds(250));
        waitUntil(counted, 300);
    }
    ASSERT_EQ(list["connections"].size(), 2u);
    const json held = connectionWithHost(list, "localhost");
    ASSERT_TRUE(held.is_object());
    EXPECT_GE(held["download"].get<qint64>(), 1000);
    EXPECT_GT(held["upload"].get<qint64>(), 0);

    // Rates are the bytes of the last whole second.
    time.clock.advance(std::chrono::seconds(1));
    EXPECT_GE(plane->traffic(false)["down"].get<qint64>(), 2000);
    EXPECT_GE(plane->connections()["connections"][0]["downloadSpeed"].get<qint64>(), 1000);
    time.clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(plane->traffic(false), json({{"up", 0}, {"down", 0}}));

    plane->closeConnection(QString::fromStdString(held["id"]));
    EXPECT_EQ(plane->connections()["connections"].size(), 1u);
    EXPECT_TRUE(waitUntil([&] { return first->state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(second->state(), QAbstractSocket::ConnectedState);

    plane->closeConnections();
    EXPECT_EQ(plane->connections()["connections"].size(), 0u);
    EXPECT_TRUE(waitUntil([&] { return second->state() == QAbstractSocket::UnconnectedState; }));

    plane->resetTraffic();
    EXPECT_EQ(plane->totalTraffic(false), json({{"up", 0}, {"down", 0}}));
}

// A client of the port on a bare socket, which reads an answer to its end
// and keeps its own half of the stream open until told.
struct HalfOpenClient {
    int fd = -1;
    QByteArray got;
    explicit HalfOpenClient(quint16 port) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~HalfOpenClient() {
        if (fd >= 0)
            ::close(fd);
    }
    bool send(const QByteArray &bytes) const {
        return ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
    }
    // Reads until the proxy's end of the stream.
    bool readToEnd() {
        return waitUntil([&] {
            char buffer[4096];
            ssize_t n;
            while ((n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
                got.append(buffer, n);
            return n == 0;
        });
    }
};

TEST_F(MixedPort, AForwardedRequestEndsWithItsAnswerWhileATunnelStaysHalfOpen) {
    apply({{"mode", "direct"}});
    ASSERT_TRUE(plane->startListener());
    const auto open = [&] { return plane->connections()["connections"].size(); };

    // The exchange of a forwarded request is over once its answer has ended:
    // the session ends without waiting for the client to close.
    HalfOpenClient forwarded(port);
    ASSERT_GE(forwarded.fd, 0);
    ASSERT_TRUE(forwarded.send("GET " + originUrl("127.0.0.1", "/ended").toUtf8() +
                               " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    ASSERT_TRUE(forwarded.readToEnd());
    EXPECT_EQ(body(forwarded.got), "hello /ended");
    EXPECT_TRUE(waitUntil([&] { return open() == 0; }));

    // A tunnel passes the origin's end on and stays open for what the client
    // may still send, until it closes too.
    HalfOpenClient tunnel(port);
    ASSERT_GE(tunnel.fd, 0);
    const QByteArray target = corepeer::hostPort(QStringLiteral("127.0.0.1"), origin.port()).toUtf8();
    ASSERT_TRUE(tunnel.send("CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n" +
                            getRequest("127.0.0.1", origin.port(), "/tunnelled")));
    ASSERT_TRUE(tunnel.readToEnd());
    EXPECT_TRUE(tunnel.got.endsWith("hello /tunnelled"));
    EXPECT_FALSE(waitUntil([&] { return open() != 1u; }, 50));
    EXPECT_TRUE(tunnel.send("after the end"));
    ::shutdown(tunnel.fd, SHUT_WR);
    EXPECT_TRUE(waitUntil([&] { return open() == 0; }));
}

TEST_F(MixedPort, ManyClientsAtOnceAreRelayedOnSeveralLoopsAndCountedWhole) {
    // The sessions live on the relay loops while this thread lists them and
    // reads their counters: a race shows here (and under a thread sanitizer).
    apply({{"mode", "direct"}});
    ASSERT_TRUE(plane->startListener());
    ASSERT_GT(plane->relayLoopCount(), 1);
    constexpr int clients = 60;
    constexpr int size = 200000;
    const QString path = QStringLiteral("/big/%1").arg(size);
    int whole = -1;
    auto many = [&]() -> QCoro::Task<> {
        std::vector<QCoro::Task<QByteArray>> running;
        for (int i = 0; i < clients; ++i) {
            if (i % 3 == 0)
                running.push_back(getViaHttpProxy(port, originUrl("127.0.0.1", path)));
            else
                running.push_back(getViaTunnel(port, i % 3 == 1, "127.0.0.1", origin.port(), path.toUtf8()));
        }
        int count = 0;
        for (auto &request : running) {
            const QByteArray answer = co_await request;
            count += body(answer).size() == size ? 1 : 0;
        }
        whole = count;
    };
    auto task = many();
    std::size_t mostListed = 0;
    ASSERT_TRUE(waitUntil(
        [&] {
            mostListed = std::max(mostListed, plane->connections()["connections"].size());
            plane->traffic(false);
            return whole >= 0;
        },
        30000));
    EXPECT_EQ(whole, clients);
    EXPECT_GT(mostListed, 0u);
    EXPECT_GE(plane->totalTraffic(false)["down"].get<qint64>(), qint64(clients) * size);
    ASSERT_EQ(endedRequests(clients).size(), std::size_t(clients));
    EXPECT_TRUE(waitUntil([&] { return plane->connections()["connections"].empty(); }));
}

TEST_F(MixedPort, BadClientsEndOnlyTheirOwnConnection) {
    apply({{"mode", "direct"}});
    ASSERT_TRUE(plane->startListener());
    std::unique_ptr<QTcpSocket> held(*runTask(openTunnel(port, false, "127.0.0.1", origin.port())));
    ASSERT_TRUE(held);
    held->write(getRequest("127.0.0.1", origin.port(), "/hold"));
    ASSERT_TRUE(waitUntil([&] { return held->bytesAvailable() > 0; }));

    struct Case {
        const char *what;
        QByteArray bytes;
        QByteArray answerStart;
    };
    const Case cases[] = {
        {"not http", "HELLO\r\n\r\n", "HTTP/1.1 400"},
        {"origin-form request", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400"},
        {"CONNECT without port", "CONNECT localhost HTTP/1.1\r\n\r\n", "HTTP/1.1 400"},
        {"socks5 BIND", QByteArray("\x05\x01\x00\x05\x02\x00\x01\x7f\x00\x00\x01\x00\x50", 13),
         QByteArray("\x05\x00\x05\x07", 4)},
        {"socks5 without no-auth", QByteArray("\x05\x01\x02", 3), QByteArray("\x05\xff", 2)},
        {"head too long", "GET http://x/" + QByteArray(70000, 'a'), "HTTP/1.1 400"},
    };
    for (const Case &c : cases) {
        QTcpSocket bad;
        ASSERT_TRUE(
            *runTask(corepeer::connectSocket(&bad, "127.0.0.1", port, corepeer::Deadline::after(5000))));
        bad.write(c.bytes);
        const auto answer = runTask(readToEnd(&bad));
        ASSERT_TRUE(answer) << c.what;
        EXPECT_TRUE(answer->startsWith(c.answerStart)) << c.what << ": " << answer->left(40).toStdString();
        EXPECT_EQ(bad.state(), QAbstractSocket::UnconnectedState) << c.what;
    }

    // A client that connects and says nothing is dropped after the hand-shake limit.
    const std::size_t timers = time.clock.pendingTimers();
    QTcpSocket silent;
    ASSERT_TRUE(
        *runTask(corepeer::connectSocket(&silent, "127.0.0.1", port, corepeer::Deadline::after(5000))));
    ASSERT_TRUE(waitUntil([&] { return time.clock.pendingTimers() > timers; }));
    time.clock.advance(std::chrono::milliseconds(corepeer::DataPlane::handshakeLimitMs));
    EXPECT_TRUE(waitUntil([&] { return silent.state() == QAbstractSocket::UnconnectedState; }));

    EXPECT_EQ(held->state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(plane->connections()["connections"].size(), 1u);
    EXPECT_TRUE(plane->isListening());
}

TEST_F(MixedPort, RoutesByRulesThroughGroupsAndUpstreamNodes) {
    // A second plane in direct mode is the upstream http and socks5 node.
    corepeer::DataPlane upstream;
    upstream.applyConfig({{"mixed-port", 0}, {"mode", "direct"}}, home.path());
    ASSERT_TRUE(upstream.startListener());
    const quint16 upstreamPort = upstream.listeningPort();

    QString selected = "up-http";
    plane->setGroupState(
        {.currentOf = [&](const QString &group) { return group == "Proxy" ? selected : QString(); }});
    apply(json{
        {"mode", "rule"},
        {"proxies",
         json::array(
             {{{"name", "up-http"},
               {"type", "http"},
               {"server", "127.0.0.1"},
               {"port", upstreamPort},
               {"username", "u"},
               {"password", "p"}},
              {{"name", "up-socks"}, {"type", "socks5"}, {"server", "127.0.0.1"}, {"port", upstreamPort}},
              {{"name", "vm"}, {"type", "vmess"}, {"server", "127.0.0.1"}, {"port", 9}}})},
        {"proxy-groups",
         json::array({{{"name", "Proxy"}, {"type", "select"}, {"proxies", {"up-http", "up-socks"}}}})},
        {"rules",
         {"GEOIP,CN,REJECT", "DOMAIN-SUFFIX,localhost,Proxy", "DOMAIN,unsupported.test,vm",
          "IP-CIDR,127.0.0.0/8,DIRECT", "MATCH,REJECT"}}});
    ASSERT_TRUE(plane->startListener());

    EXPECT_EQ(body(*runTask(getViaHttpProxy(port, originUrl("localhost", "/one")))), "hello /one");
    selected = "up-socks";
    EXPECT_EQ(body(*runTask(getViaTunnel(port, true, "localhost", origin.port(), "/two"))), "hello /two");
    EXPECT_EQ(body(*runTask(getViaHttpProxy(port, originUrl("127.0.0.1", "/three")))), "hello /three");
    EXPECT_TRUE(runTask(getViaHttpProxy(port, "http://unsupported.test/"))->startsWith("HTTP/1.1 502"));
    EXPECT_TRUE(runTask(getViaHttpProxy(port, "http://10.255.255.1/"))->startsWith("HTTP/1.1 403"));

    // Requests are reported as they end, which on a loaded machine need not
    // be the order they were made in: each is found by its way in and host.
    const auto requests = endedRequests(3);
    ASSERT_EQ(requests.size(), 3u);
    const auto made = [&](const char *type, const char *host) {
        for (const auto &r : requests)
            if (r["metadata"]["type"] == type && r["metadata"]["host"] == host)
                return r;
        return json();
    };
    const json one = made("HTTP", "localhost"), two = made("Socks5", "localhost"), three = made("HTTP", "");
    EXPECT_EQ(one["chains"], json::array({"up-http", "Proxy"}));
    EXPECT_EQ(one["rule"], "DOMAIN-SUFFIX");
    EXPECT_EQ(one["rulePayload"], "localhost");
    EXPECT_EQ(two["chains"], json::array({"up-socks", "Proxy"}));
    EXPECT_EQ(three["chains"], json::array({"DIRECT"}));
    EXPECT_EQ(three["rule"], "IP-CIDR");
    // Both proxied requests went through the upstream; only they count as proxied.
    EXPECT_EQ(upstream.totalTraffic(false)["down"].get<qint64>() > 0, true);
    EXPECT_GT(plane->totalTraffic(true)["down"].get<qint64>(), 0);
    EXPECT_LT(plane->totalTraffic(true)["down"].get<qint64>(),
              plane->totalTraffic(false)["down"].get<qint64>());

    EXPECT_EQ(logsContaining("GEOIP rules cannot be evaluated"), 1);
    EXPECT_EQ(logsContaining("\"vmess\""), 1);
    EXPECT_EQ(logsContaining("rejected by REJECT"), 1);
}

// Routes that need nothing of the plane's thread are worked out on the relay
// loops from a snapshot: each new configuration reaches them at once, and a
// group still follows the choice held on the plane's thread.
TEST_F(MixedPort, RoutesOnTheRelayLoopsFollowEachConfiguration) {
    corepeer::DataPlane upstream;
    upstream.applyConfig({{"mixed-port", 0}, {"mode", "direct"}}, home.path());
    ASSERT_TRUE(upstream.startListener());
    QString selected = "DIRECT";
    plane->setGroupState(
        {.currentOf = [&](const QString &group) { return group == "Proxy" ? selected : QString(); }});
    const json proxies = json::array(
        {{{"name", "up"}, {"type", "socks5"}, {"server", "127.0.0.1"}, {"port", upstream.listeningPort()}}});
    const json groups = json::array({{{"name", "Proxy"}, {"type", "select"}, {"proxies", {"DIRECT", "up"}}}});
    apply(json{{"mode", "rule"},
               {"proxies", proxies},
               {"proxy-groups", groups},
               {"rules", {"DOMAIN,localhost,up", "MATCH,REJECT"}}});
    ASSERT_TRUE(plane->startListener());
    EXPECT_EQ(body(*runTask(getViaHttpProxy(port, originUrl("localhost", "/one")))), "hello /one");
    EXPECT_TRUE(runTask(getViaHttpProxy(port, originUrl("127.0.0.1", "/no")))->startsWith("HTTP/1.1 403"));

    apply(json{{"mode", "rule"},
               {"proxies", proxies},
               {"proxy-groups", groups},
               {"rules", {"DOMAIN,localhost,REJECT", "MATCH,Proxy"}}});
    EXPECT_TRUE(runTask(getViaHttpProxy(port, originUrl("localhost", "/no")))->startsWith("HTTP/1.1 403"));
    selected = "up";
    EXPECT_EQ(body(*runTask(getViaHttpProxy(port, originUrl("127.0.0.1", "/two")))), "hello /two");

    const auto requests = endedRequests(2);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["chains"], json::array({"up"}));
    EXPECT_EQ(requests[0]["rule"], "DOMAIN");
    EXPECT_EQ(requests[1]["chains"], json::array({"up", "Proxy"}));
    EXPECT_EQ(requests[1]["rule"], "MATCH");
    EXPECT_GT(upstream.totalTraffic(false)["down"].get<qint64>(), 0);
}

namespace {
// A nameserver on this thread's loop: every A question gets 127.0.0.1 for a
// minute, the others no records; the questions are counted.
struct StubNameserver {
    QUdpSocket socket;
    int asked = 0;
    StubNameserver() {
        socket.bind(QHostAddress::LocalHost, 0);
        QObject::connect(&socket, &QUdpSocket::readyRead, &socket, [this] {
            while (socket.hasPendingDatagrams()) {
                const QNetworkDatagram query = socket.receiveDatagram();
                const auto parsed = corepeer::dns::Message::parse(query.data());
                if (!parsed || parsed->questions.empty())
                    continue;
                ++asked;
                const bool a = parsed->questions.front().type == corepeer::dns::typeA;
                socket.writeDatagram(corepeer::dns::buildAnswer(*parsed, 0,
                                                                a ? std::vector{QHostAddress("127.0.0.1")}
                                                                  : std::vector<QHostAddress>{},
                                                                60),
                                     query.senderAddress(), quint16(query.senderPort()));
            }
        });
    }
    std::string address() const {
        return QStringLiteral("127.0.0.1:%1").arg(socket.localPort()).toStdString();
    }
};

// A SOCKS5 greeting and request on a blocking socket to the mixed port on
// `port`, for `target` (its address type and address as the request holds
// them) and `targetPort`.
int askSocks(quint16 port, const std::string &target, quint16 targetPort) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to), 0);
    std::string request{'\x05', '\x01', '\x00', '\x05', '\x01', '\x00'};
    request += target;
    request += char(targetPort >> 8);
    request += char(targetPort & 0xff);
    EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
    return fd;
}
std::string socksName(const std::string &host) {
    return std::string{'\x03', char(host.size())} + host;
}
std::string socksAddress(const QHostAddress &address) {
    const quint32 ip = address.toIPv4Address();
    return {'\x01', char(ip >> 24), char(ip >> 16), char(ip >> 8), char(ip)};
}
// The request's reply code once both answers (12 bytes) are there.
std::optional<int> socksReply(int fd) {
    char answer[12] = {};
    if (::recv(fd, answer, sizeof answer, MSG_PEEK | MSG_DONTWAIT) != ssize_t(sizeof answer))
        return std::nullopt;
    return answer[1] != 0 ? 0xff : int(answer[3]);
}
// The same within `ms`, this thread's loop standing still.
std::optional<int> socksReplyWithin(int fd, int ms) {
    for (QDeadlineTimer limit(ms); !socksReply(fd);) {
        if (limit.hasExpired())
            return std::nullopt;
        QThread::msleep(10);
    }
    return socksReply(fd);
}
} // namespace

// With the core's DNS on, a direct stream to a name the DNS has answered for
// is routed on its relay loop while the answer lasts: the plane's thread
// (this one, kept still) takes no part. Other names, and one whose answer
// ran out, wait for the plane's look-up.
TEST_F(MixedPort, DirectStreamsToNamesTheDnsKnowsNeedNotThePlanesThread) {
    StubNameserver nameserver;
    apply(json{{"mode", "rule"},
               {"rules", {"MATCH,DIRECT"}},
               {"dns",
                {{"enable", true},
                 {"enhanced-mode", "normal"},
                 {"ipv6", false},
                 {"nameserver", {nameserver.address()}}}}});
    ASSERT_TRUE(plane->startListener());
    EXPECT_EQ(body(*runTask(getViaTunnel(port, true, "origin.test", origin.port(), "/first"))),
              "hello /first");
    const int askedOnce = nameserver.asked;
    ASSERT_GT(askedOnce, 0);

    // (The origin's system takes the connections.)
    const int known = askSocks(port, socksName("origin.test"), origin.port());
    EXPECT_EQ(socksReplyWithin(known, 20000), std::optional<int>(0));
    ::close(known);
    EXPECT_EQ(nameserver.asked, askedOnce);

    const auto answeredWhileTheLoopTurns = [](int fd) {
        return waitUntil([&] { return socksReply(fd) == std::optional<int>(0); });
    };
    const int other = askSocks(port, socksName("other.test"), origin.port());
    EXPECT_EQ(socksReplyWithin(other, 300), std::nullopt);
    EXPECT_TRUE(answeredWhileTheLoopTurns(other));
    ::close(other);

    time.clock.advance(std::chrono::seconds(61));
    const int expired = askSocks(port, socksName("origin.test"), origin.port());
    EXPECT_EQ(socksReplyWithin(expired, 300), std::nullopt);
    EXPECT_TRUE(answeredWhileTheLoopTurns(expired));
    ::close(expired);
    EXPECT_GT(nameserver.asked, askedOnce + 1);
}

// With fake-ip on, a stream to a fake address is routed on its relay loop by
// the name behind it, as the plane's thread (this one, kept still) would
// route it: the name's rule, and for a direct stream the address the DNS
// found. An address of the range that no name holds waits for the plane's
// thread, which refuses it.
TEST_F(MixedPort, StreamsToFakeAddressesNeedNotThePlanesThread) {
    StubNameserver nameserver;
    apply(json{{"mode", "rule"},
               {"rules", {"DOMAIN,origin.test,DIRECT", "MATCH,REJECT"}},
               {"dns",
                {{"enable", true},
                 {"enhanced-mode", "fake-ip"},
                 {"fake-ip-range", "198.18.0.1/16"},
                 {"ipv6", false},
                 {"nameserver", {nameserver.address()}}}}});
    ASSERT_TRUE(plane->startListener());
    // The name's fake address, as an application is given it.
    const auto given = corepeer::dns::Message::parse(*runTask(
        plane->dns().answer(corepeer::dns::buildQuery(1, QStringLiteral("origin.test"), corepeer::dns::typeA),
                            QStringLiteral("127.0.0.1:5353"))));
    ASSERT_TRUE(given && !given->addresses().empty());
    const QHostAddress fake = given->addresses().front();
    ASSERT_TRUE(fake.isInSubnet(QHostAddress("198.18.0.0"), 16)) << fake.toString().toStdString();
    // The first stream: the plane's thread looks up where the name's direct stream goes.
    EXPECT_EQ(body(*runTask(getViaTunnel(port, true, fake.toString(), origin.port(), "/first"))),
              "hello /first");
    const int askedOnce = nameserver.asked;
    ASSERT_GT(askedOnce, 0);

    const int known = askSocks(port, socksAddress(fake), origin.port());
    EXPECT_EQ(socksReplyWithin(known, 20000), std::optional<int>(0));
    ::close(known);
    EXPECT_EQ(nameserver.asked, askedOnce);

    const int unheld = askSocks(port, socksAddress(QHostAddress("198.18.200.200")), origin.port());
    EXPECT_EQ(socksReplyWithin(unheld, 300), std::nullopt);
    std::optional<int> refused;
    EXPECT_TRUE(waitUntil([&] { return (refused = socksReply(unheld)).has_value(); }));
    EXPECT_NE(refused, std::optional<int>(0));
    ::close(unheld);
    // Both streams to the fake address are told by the name behind it, the
    // one the plane's thread routed and the one its loop did.
    int named = 0;
    for (const json &request : endedRequests(3))
        if (request["metadata"]["destinationIP"] == fake.toString().toStdString()) {
            EXPECT_EQ(request["metadata"]["host"], "origin.test") << request.dump();
            EXPECT_EQ(request["metadata"]["dnsMode"], "fake-ip");
            ++named;
        }
    EXPECT_EQ(named, 2);
}

TEST_F(MixedPort, FollowsTheConfiguredPortAndStops) {
    apply({{"mode", "direct"}});
    EXPECT_FALSE(plane->isListening());
    ASSERT_TRUE(plane->startListener());
    const quint16 old = port;
    QTcpServer probe;
    EXPECT_FALSE(probe.listen(QHostAddress::LocalHost, old)); // taken by the plane

    // The port to move to is free now, but another suite may take it first,
    // so a taken one is tried again with another.
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
    const quint16 moved = onFreePort([&](quint16 candidate) {
        plane->applyConfig({{"mixed-port", candidate}, {"mode", "direct"}}, home.path());
        return plane->listeningPort() == candidate;
    });
    ASSERT_NE(moved, 0);
    ASSERT_EQ(plane->listeningPort(), moved);
    EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, old)); // the old port is free again
    probe.close();
    // A port held by someone else is refused and said so.
    const int refused = logsContaining("cannot listen");
    plane->applyConfig({{"mixed-port", holder.serverPort()}, {"mode", "direct"}}, home.path());
    EXPECT_FALSE(plane->isListening());
    EXPECT_EQ(logsContaining("cannot listen"), refused + 1);

    plane->stopListener();
    EXPECT_FALSE(plane->isListening());
    // A configuration change while stopped does not start listening.
    plane->applyConfig({{"mixed-port", moved}, {"mode", "rule"}}, home.path());
    EXPECT_FALSE(plane->isListening());
}

TEST_F(MixedPort, ABurstOfClientsIsQueuedWhileThePlaneIsBusy) {
    // Two hundred clients connect before the plane's loop turns once. Whoever
    // does not fit the accept queue loses the hand-shake and is answered only
    // after the system's retry a second later, which multiplies a burst's time.
    apply({{"mode", "direct"}});
    ASSERT_TRUE(plane->startListener());
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<pollfd> clients;
    for (int i = 0; i < 200; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        ::connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to);
        clients.push_back({fd, POLLOUT, 0});
    }
    // The loop stays still: a lost hand-shake stays lost, however long this waits.
    int connected = 0;
    QDeadlineTimer limit(3000);
    while (connected < int(clients.size()) && !limit.hasExpired()) {
        ::poll(clients.data(), clients.size(), 50);
        connected = 0;
        for (const pollfd &c : clients)
            connected += (c.revents & POLLOUT) ? 1 : 0;
    }
    for (const pollfd &c : clients)
        ::close(c.fd);
    EXPECT_EQ(connected, 200);
}

TEST_F(MixedPort, RelayGroupsPassEveryNodeInOrder) {
    // Two upstream planes: the relay enters through the first as an http node
    // and through the second as a socks5 node, which reaches the origin.
    corepeer::DataPlane first, second;
    std::vector<std::string> firstSaw, secondSaw;
    QObject::connect(&first, &corepeer::DataPlane::event, [&](const QString &type, const json &data) {
        if (type == "request")
            firstSaw.push_back(data["metadata"]["destinationPort"]);
    });
    QObject::connect(&second, &corepeer::DataPlane::event, [&](const QString &type, const json &data) {
        if (type == "request")
            secondSaw.push_back(data["metadata"]["destinationPort"]);
    });
    first.applyConfig({{"mixed-port", 0}, {"mode", "direct"}}, home.path());
    second.applyConfig({{"mixed-port", 0}, {"mode", "direct"}}, home.path());
    ASSERT_TRUE(first.startListener() && second.startListener());
    const quint16 firstPort = first.listeningPort(), secondPort = second.listeningPort();

    apply(json{
        {"mode", "rule"},
        {"proxies",
         json::array({{{"name", "one"}, {"type", "http"}, {"server", "127.0.0.1"}, {"port", firstPort}},
                      {{"name", "two"}, {"type", "socks5"}, {"server", "127.0.0.1"}, {"port", secondPort}}})},
        {"proxy-groups", json::array({{{"name", "Chain"}, {"type", "relay"}, {"proxies", {"one", "two"}}}})},
        {"rules", {"MATCH,Chain"}}});
    ASSERT_TRUE(plane->startListener());
    EXPECT_EQ(body(*runTask(getViaTunnel(port, false, "localhost", origin.port(), "/relayed"))),
              "hello /relayed");
    ASSERT_TRUE(
        whileRowsGo([&] { return !firstSaw.empty() && !secondSaw.empty() && !eventsOf("request").empty(); }));
    EXPECT_EQ(firstSaw, std::vector<std::string>({std::to_string(secondPort)}));
    EXPECT_EQ(secondSaw, std::vector<std::string>({std::to_string(origin.port())}));
    EXPECT_EQ(eventsOf("request").at(0)["chains"], json::array({"one", "two", "Chain"}));
}

TEST_F(MixedPort, LargeTransfersArriveWholeAndInOrderSplicedFromTheStartOrOnceBulk) {
    apply({{"mode", "direct"}});
    ASSERT_TRUE(plane->startListener());
    // A pattern that no whole number of pipe pages or buffers repeats, so a
    // piece lost, doubled or out of place where a relay turns from copying to
    // splicing shows.
    constexpr qint64 size = 8 * 1024 * 1024;
    QByteArray document(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        document[i] = char(i % 251);
    origin.setDocument("/pattern", document);
    // Spliced from the first byte; then copied until each carries bulk and
    // spliced from there, more at once than there are loops (several
    // sharing one).
    const int downloads = corepeer::RelayLoops::defaultCount() + 1;
    for (const bool fromStart : {true, false}) {
        corepeer::FdRelay::setSpliceAllowed(fromStart);
        int whole = -1;
        auto all = [&]() -> QCoro::Task<> {
            std::vector<QCoro::Task<QByteArray>> running;
            for (int i = 0; i < (fromStart ? 1 : downloads); ++i)
                running.push_back(getViaTunnel(port, fromStart, "127.0.0.1", origin.port(), "/pattern"));
            int count = 0;
            for (auto &request : running) {
                const QByteArray answer = co_await request;
                if (body(answer) == document)
                    ++count;
            }
            whole = count;
        };
        auto task = all();
        ASSERT_TRUE(waitUntil([&] { return whole >= 0; }, 30000));
        corepeer::FdRelay::setSpliceAllowed(false);
        EXPECT_EQ(whole, fromStart ? 1 : downloads)
            << (fromStart ? "spliced from the start" : "spliced once bulk");
    }
    EXPECT_GE(plane->totalTraffic(false)["down"].get<qint64>(), (1 + downloads) * size);
    // Each request is reported when it ends, with the bytes it moved.
    const auto requests = endedRequests(1 + downloads);
    ASSERT_EQ(requests.size(), size_t(1 + downloads));
    for (const auto &r : requests) {
        EXPECT_GE(r["download"].get<qint64>(), size);
        EXPECT_GT(r["upload"].get<qint64>(), 0);
    }
}

TEST_F(MixedPort, AnUpstreamThatStopsAnsweringEndsOnlyItsConnection) {
    // A node that takes connections and never answers the hand-shake: an
    // HTTP proxy's CONNECT, and a trojan node's TLS hello.
    QTcpServer mute;
    ASSERT_TRUE(mute.listen(QHostAddress::LocalHost, 0));
    const json nodes[] = {
        {{"name", "mute"}, {"type", "http"}, {"server", "127.0.0.1"}, {"port", mute.serverPort()}},
        {{"name", "mute"},
         {"type", "trojan"},
         {"server", "127.0.0.1"},
         {"port", mute.serverPort()},
         {"password", "secret"}},
    };
    for (const json &node : nodes) {
        SCOPED_TRACE(node["type"].get<std::string>());
        events.clear();
        apply(json{{"mode", "global"}, {"proxies", json::array({node})}});
        plane->setGroupState({.currentOf = [](const QString &g) {
            return g == "GLOBAL" ? QStringLiteral("mute") : QString();
        }});
        ASSERT_TRUE(plane->startListener());

        QTcpSocket client;
        ASSERT_TRUE(
            *runTask(corepeer::connectSocket(&client, "127.0.0.1", port, corepeer::Deadline::after(5000))));
        client.write("GET http://localhost/ HTTP/1.1\r\nHost: localhost\r\n\r\n");
        ASSERT_TRUE(waitUntil([&] { return mute.hasPendingConnections(); }));
        // The session runs on a relay loop: once its hand-shake arrives it
        // waits for the answer with its timer armed, and only then may time
        // move past it.
        std::unique_ptr<QTcpSocket> accepted(mute.nextPendingConnection());
        ASSERT_TRUE(waitUntil([&] { return accepted->bytesAvailable() > 0; }));
        // (An http node takes the request in absolute form: its answer is
        // its hand-shake, with the hand-shake's limit.)
        time.clock.advance(std::chrono::milliseconds(corepeer::DataPlane::handshakeLimitMs));
        const auto answer = runTask(readToEnd(&client));
        ASSERT_TRUE(answer);
        EXPECT_TRUE(answer->startsWith("HTTP/1.1 502")) << answer->toStdString();
        EXPECT_EQ(logsContaining("timed out"), 1);
        EXPECT_TRUE(plane->isListening());
    }
}

// A connect on this machine is mostly over before the loop turns: a port
// where nothing listens is refused at once, and the client told so.
TEST_F(MixedPort, ADirectDialThatIsRefusedAnswersTheClientWithAnError) {
    apply({{"mode", "direct"}});
    ASSERT_TRUE(plane->startListener());
    quint16 closed = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        closed = probe.serverPort();
    }
    const QByteArray target = "127.0.0.1:" + QByteArray::number(closed);
    const QByteArray address("\x7f\x00\x00\x01", 4);
    const char portBytes[] = {char(closed >> 8), char(closed & 0xff)};
    struct Case {
        const char *what;
        QByteArray request;
        QByteArray answerStart;
    };
    const Case cases[] = {
        {"http connect", "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n", "HTTP/1.1 502"},
        {"http forward", "GET http://" + target + "/ HTTP/1.1\r\nHost: " + target + "\r\n\r\n",
         "HTTP/1.1 502"},
        {"socks5", QByteArray("\x05\x01\x00\x05\x01\x00\x01", 7) + address + QByteArray(portBytes, 2),
         QByteArray("\x05\x00\x05\x05", 4)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int logged =
            logsContaining("connect to " + QString::fromLatin1(target) + ": Connection refused");
        QTcpSocket client;
        ASSERT_TRUE(
            *runTask(corepeer::connectSocket(&client, "127.0.0.1", port, corepeer::Deadline::after(5000))));
        client.write(c.request);
        // The answer, whether or not the core waits for the client's close.
        ASSERT_TRUE(waitUntil([&] { return client.bytesAvailable() >= c.answerStart.size(); }));
        const QByteArray answer = client.readAll();
        EXPECT_TRUE(answer.startsWith(c.answerStart)) << answer.left(40).toHex().toStdString();
        EXPECT_TRUE(waitUntil([&] {
            return logsContaining("connect to " + QString::fromLatin1(target) + ": Connection refused") ==
                   logged + 1;
        }));
    }
    EXPECT_TRUE(plane->isListening());
}

TEST_F(MixedPort, AnUpstreamThatRefusesTheTunnelAnswersTheClientWithAnError) {
    // A node that answers each read with the next canned reply.
    struct Case {
        const char *what;
        const char *type;
        QList<QByteArray> replies;
        const char *logged;
    };
    const Case cases[] = {
        {"http 407", "http", {"HTTP/1.1 407 Proxy Authentication Required\r\n\r\n"}, "CONNECT refused"},
        {"http 403", "http", {"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"}, "CONNECT refused"},
        {"http 502", "http", {"HTTP/1.0 502 Bad Gateway\r\n\r\n"}, "CONNECT refused"},
        {"socks5 refused",
         "socks5",
         {QByteArray("\x05\x00", 2), QByteArray("\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00", 10)},
         "socks5 connect refused"},
        {"socks5 no method", "socks5", {QByteArray("\x05\xff", 2)}, "none of the offered methods"},
    };
    for (const Case &c : cases) {
        QTcpServer node;
        ASSERT_TRUE(node.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&node, &QTcpServer::newConnection, [&] {
            QTcpSocket *s = node.nextPendingConnection();
            auto left = std::make_shared<QList<QByteArray>>(c.replies);
            QObject::connect(s, &QTcpSocket::readyRead, s, [s, left] {
                s->readAll();
                if (!left->isEmpty())
                    s->write(left->takeFirst());
            });
        });
        events.clear();
        apply(json{{"mode", "global"},
                   {"proxies", json::array({{{"name", "n"},
                                             {"type", c.type},
                                             {"server", "127.0.0.1"},
                                             {"port", node.serverPort()}}})}});
        plane->setGroupState(
            {.currentOf = [](const QString &g) { return g == "GLOBAL" ? QStringLiteral("n") : QString(); }});
        if (!plane->isListening()) {
            ASSERT_TRUE(plane->startListener());
        }

        // An HTTP client's tunnel asks the node to CONNECT (a plain request
        // goes to an http node in absolute form, below).
        QTcpSocket tunnel;
        ASSERT_TRUE(
            *runTask(corepeer::connectSocket(&tunnel, "127.0.0.1", port, corepeer::Deadline::after(5000))));
        tunnel.write("CONNECT 127.0.0.1:" + QByteArray::number(origin.port()) + " HTTP/1.1\r\n\r\n");
        const auto viaHttp = runTask(readToEnd(&tunnel));
        ASSERT_TRUE(viaHttp) << c.what;
        EXPECT_TRUE(viaHttp->startsWith("HTTP/1.1 502")) << c.what << ": " << viaHttp->left(40).toStdString();
        const auto viaSocks = runTask(getViaTunnel(port, true, "127.0.0.1", origin.port(), "/x"));
        ASSERT_TRUE(viaSocks) << c.what;
        EXPECT_FALSE(viaSocks->contains("hello")) << c.what;
        EXPECT_EQ(logsContaining(c.logged), 2) << c.what;
        EXPECT_TRUE(plane->isListening());
        // A plain request's refusal by an http node is the node's answer,
        // except one for the node's credentials: the client is not asked
        // for those.
        if (c.type == std::string("http") && !c.replies[0].startsWith("HTTP/1.0")) {
            const auto plain = runTask(getViaHttpProxy(port, originUrl("127.0.0.1", "/x")));
            ASSERT_TRUE(plain) << c.what;
            const QByteArray expected =
                c.replies[0].contains("407") ? "HTTP/1.1 502" : c.replies[0].left(c.replies[0].indexOf('\r'));
            EXPECT_TRUE(plain->startsWith(expected)) << c.what << ": " << plain->left(40).toStdString();
            EXPECT_EQ(logsContaining("the node refused its credentials: HTTP/1.1 407"),
                      c.replies[0].contains("407") ? 1 : 0);
        }
    }
}

// An answer whose origin keeps its connection open afterwards (a keep-alive
// server waiting for the next request) arrives whole however the relay's
// passes fall: the last bytes read in a wake-up's last pass still go on
// without the origin sending again.
TEST_F(MixedPort, AnAnswerArrivesWholeWhileItsOriginKeepsTheConnectionOpen) {
    apply({{"mode", "direct"}});
    ASSERT_TRUE(plane->startListener());
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr *>(&at), sizeof at), 0);
    ASSERT_EQ(::listen(listener, 64), 0);
    socklen_t length = sizeof at;
    ::getsockname(listener, reinterpret_cast<sockaddr *>(&at), &length);
    const quint16 originPort = ntohs(at.sin_port);
    // Each connection gets `size` bytes at once, then the origin waits for the client's end.
    std::vector<std::thread> serving;
    const auto serve = [listener](qint64 size) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        std::string chunk(256 * 1024, 'k');
        for (qint64 sent = 0; sent < size;) {
            const ssize_t n = ::send(
                fd, chunk.data(), size_t(std::min<qint64>(size - sent, qint64(chunk.size()))), MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += n;
        }
        char byte;
        while (::recv(fd, &byte, 1, 0) > 0) {
        }
        ::close(fd);
    };
    // Sizes that end the answer at many points of a wake-up's passes.
    for (int i = 0; i < 96; ++i) {
        const qint64 size = 1024 * 1024 + qint64(i) * 41 * 1024 + i;
        serving.emplace_back(serve, size);
        const int client = askSocks(port, socksAddress(QHostAddress::LocalHost), originPort);
        qint64 got = -12; // the SOCKS answers first
        char buffer[64 * 1024];
        // A stalled answer never moves again: a few seconds tell.
        for (QDeadlineTimer limit(3000); got < size && !limit.hasExpired();) {
            pollfd p{client, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            got += n;
        }
        ::close(client);
        serving.back().join();
        EXPECT_EQ(got, size) << "answer " << i;
    }
    ::close(listener);
}
