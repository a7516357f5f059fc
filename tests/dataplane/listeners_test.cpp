// The core's single-purpose ports, its TCP options and its concurrent dial,
// driven through the real core in a network namespace of the test's own:
// curl as the client, nftables redirecting and diverting its streams, ss
// reading the core's sockets.

#include "core_driver.h"
#include "net_namespace.h"
#include "support/run_task.h"
#include "test_servers.h"

#include <QDir>
#include <QFile>
#include <QNetworkDatagram>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <memory>

using namespace kerravo::test;
using json = nlohmann::json;

namespace {

constexpr quint16 httpPort = 7801;
constexpr quint16 socksPort = 7802;
constexpr quint16 redirPort = 7803;
constexpr quint16 tproxyPort = 7804;

// The core in a namespace of its own, with a web server beside it.
struct CoreInNamespace : ::testing::Test {
    QTemporaryDir work;
    std::unique_ptr<NetNamespace> ns;
    std::unique_ptr<OriginServer> origin;
    std::unique_ptr<CoreDriver> core;
    QString home;

    void SetUp() override {
        if (const QString why = NetNamespace::unavailable(); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        ns = std::make_unique<NetNamespace>(
            QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name())
                .left(6)
                .toLower());
        const QString failed = ns->setUp();
        ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
        // Made inside the namespace: they listen on its loopback.
        origin = std::make_unique<OriginServer>();
        core = std::make_unique<CoreDriver>();
        ASSERT_TRUE(core->start(binDir() + "/KerravoCore"));
        home = work.filePath("home");
        ASSERT_TRUE(QDir().mkpath(home));
        ASSERT_EQ(call("initClash", json(json{{"home-dir", home.toStdString()}, {"version", 10}}.dump())),
                  json(true));
        call("startLog");
    }

    void TearDown() override {
        core.reset();
        origin.reset();
        ns.reset();
    }

    std::optional<json> call(const char *method, json data = nullptr) {
        auto answer = runTask(core->call(method, std::move(data)), 11000);
        return answer ? *answer : std::nullopt;
    }

    void setUpConfig(const json &config) {
        QFile file(home + "/config.json");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(config.dump()));
        file.close();
        ASSERT_EQ(call("setupConfig", json(json{{"selected-map", json::object()}, {"test-url", ""}}.dump())),
                  json(""));
    }

    // Waits for a log line holding `text` after event `after`: the core's log
    // comes over the link, apart from what the test saw of the traffic itself.
    bool waitForLog(const QString &text, std::size_t after = 0) const {
        return core->waitForLog(text, 1, after) >= 1;
    }

    // curl's answer body, or nothing when curl failed.
    std::optional<QByteArray> curl(const QStringList &arguments, bool asNobody = false) {
        return ns->run(QStringList{"curl", "-sS", "--noproxy", "", "-m", "8"} + arguments, asNobody, 20000);
    }

    QString originUrl(const QString &host, const QString &path) const {
        return QStringLiteral("http://%1:%2%3").arg(host).arg(origin->port()).arg(path);
    }

    // The newest "request" row the core reported for `path`'s destination port.
    json requestOfType(const std::string &type, std::size_t after) {
        json found;
        waitUntil([&] {
            for (std::size_t i = after; i < core->events.size(); ++i)
                if (core->events[i].first == "request" && core->events[i].second["metadata"]["type"] == type)
                    found = core->events[i].second;
            return !found.is_null();
        });
        return found;
    }
};

json baseConfig() {
    return {{"mixed-port", 0},         {"port", httpPort},          {"socks-port", socksPort},
            {"redir-port", redirPort}, {"tproxy-port", tproxyPort}, {"mode", "rule"},
            {"log-level", "info"},     {"allow-lan", false},        {"rules", {"MATCH,DIRECT"}}};
}

QString hello(const char *path) {
    return QStringLiteral("hello %1").arg(QLatin1String(path));
}

} // namespace

// Each port takes its own protocols only, where the mixed port binds, moves
// and closes with the configuration, and one that is taken says so while the
// others go on.
TEST_F(CoreInNamespace, EachPortTakesItsOwnProtocolsAndFollowsTheConfiguration) {
    setUpConfig(baseConfig());
    ASSERT_EQ(call("startListener"), json(true));
    for (const char *line :
         {"http port listening at 127.0.0.1:7801", "socks port listening at 127.0.0.1:7802",
          "redir port listening at 127.0.0.1:7803", "tproxy port listening at 127.0.0.1:7804"})
        EXPECT_TRUE(waitForLog(QString::fromLatin1(line))) << line;

    struct Case {
        const char *what;
        QStringList proxy;
        bool answers;
    };
    const QString http = QStringLiteral("http://127.0.0.1:%1").arg(httpPort);
    const QString socks = QStringLiteral("127.0.0.1:%1").arg(socksPort);
    const Case cases[] = {
        {"HTTP on the http port", {"-x", http}, true},
        {"CONNECT on the http port", {"-p", "-x", http}, true},
        {"SOCKS5 on the http port",
         {"--socks5-hostname", QStringLiteral("127.0.0.1:%1").arg(httpPort)},
         false},
        {"SOCKS5 with a name on the socks port", {"--socks5-hostname", socks}, true},
        {"SOCKS5 with an address on the socks port", {"--socks5", socks}, true},
        {"SOCKS4 on the socks port", {"--socks4", socks}, true},
        {"SOCKS4a on the socks port", {"--socks4a", socks}, true},
        {"HTTP on the socks port", {"-x", QStringLiteral("http://") + socks}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto body = curl(c.proxy + QStringList{originUrl("localhost", "/ports")});
        if (c.answers)
            EXPECT_EQ(body, std::optional<QByteArray>(hello("/ports").toUtf8()));
        else
            EXPECT_NE(body, std::optional<QByteArray>(hello("/ports").toUtf8()));
    }

    // A SOCKS4 request whose user id never ends is refused, not read forever.
    std::unique_ptr<QTcpSocket> endless(new QTcpSocket);
    endless->connectToHost(QHostAddress::LocalHost, socksPort);
    ASSERT_TRUE(endless->waitForConnected(5000));
    endless->write(QByteArray("\x04\x01\x00\x50\x7f\x00\x00\x01", 8) + QByteArray(4096, 'u'));
    const QByteArray refusal = *runTask(readToEnd(endless.get()), 10000);
    EXPECT_EQ(refusal.left(2), QByteArray("\x00\x5b", 2));

    // With LAN access and a bind address, every port moves there.
    std::size_t mark = core->events.size();
    json config = baseConfig();
    config["allow-lan"] = true;
    config["bind-address"] = "127.0.0.2";
    setUpConfig(config);
    EXPECT_TRUE(waitForLog("socks port listening at 127.0.0.2:7802", mark));
    EXPECT_FALSE(curl({"--socks5", socks, originUrl("127.0.0.1", "/old")}));
    EXPECT_EQ(
        curl({"--socks5", QStringLiteral("127.0.0.2:%1").arg(socksPort), originUrl("127.0.0.1", "/lan")}),
        std::optional<QByteArray>(hello("/lan").toUtf8()));
    EXPECT_EQ(
        curl({"-x", QStringLiteral("http://127.0.0.2:%1").arg(httpPort), originUrl("127.0.0.1", "/lan")}),
        std::optional<QByteArray>(hello("/lan").toUtf8()));

    // A port that is taken is refused with its reason; the rest go on. A
    // port set to 0 closes, one given a new number moves.
    QTcpServer squatter;
    ASSERT_TRUE(squatter.listen(QHostAddress::LocalHost, 7805));
    mark = core->events.size();
    config = baseConfig();
    config["socks-port"] = 7805;
    config["port"] = 0;
    config["redir-port"] = 7806;
    setUpConfig(config);
    EXPECT_TRUE(waitForLog("socks port 127.0.0.1:7805 cannot listen: Address already in use", mark));
    EXPECT_TRUE(waitForLog("http port closed", mark));
    EXPECT_TRUE(waitForLog("redir port listening at 127.0.0.1:7806", mark));
    EXPECT_FALSE(curl({"-x", http, originUrl("127.0.0.1", "/closed")}));
    EXPECT_FALSE(curl({"--socks5", socks, originUrl("127.0.0.1", "/moved")}));
    EXPECT_EQ(call("getIsInit"), json(true));
    // Freed, the port is taken at the next configuration.
    squatter.close();
    mark = core->events.size();
    setUpConfig(config);
    EXPECT_TRUE(waitForLog("socks port listening at 127.0.0.1:7805", mark));
    EXPECT_EQ(curl({"--socks5", QStringLiteral("127.0.0.1:7805"), originUrl("127.0.0.1", "/freed")}),
              std::optional<QByteArray>(hello("/freed").toUtf8()));

    // A stopped proxy holds none of them.
    mark = core->events.size();
    ASSERT_EQ(call("stopListener"), json(true));
    EXPECT_TRUE(waitForLog("socks port closed", mark));
    EXPECT_FALSE(curl({"--socks5", QStringLiteral("127.0.0.1:7805"), originUrl("127.0.0.1", "/stopped")}));
}

// Streams the system redirected or diverted reach the address their client
// asked for, which the core learns from the system; the client knows nothing
// of a proxy. The user nobody's streams to the web server are the ones the
// rules pick out; the core's own (as root) pass.
TEST_F(CoreInNamespace, RedirectedAndTransparentStreamsReachTheirFirstDestination) {
    setUpConfig(baseConfig());
    ASSERT_EQ(call("startListener"), json(true));
    ASSERT_TRUE(waitForLog("tproxy port listening at 127.0.0.1:7804"));
    const QByteArray origin = QByteArray::number(this->origin->port());

    struct Case {
        const char *what;
        QByteArray rules;
        const char *path;
        std::string type;
    };
    const Case cases[] = {
        {"redirect",
         "table ip kvtest {\n"
         "  chain out { type nat hook output priority -100;\n"
         "    meta skuid 65534 ip daddr 127.0.0.1 tcp dport " +
             origin +
             " redirect to :7803; }\n"
             "}\n",
         "/redirected", "Redir"},
        {"transparent proxy",
         "table ip kvtest {\n"
         "  chain out { type route hook output priority mangle;\n"
         "    meta skuid 65534 ip daddr 127.0.0.1 tcp dport " +
             origin +
             " meta mark set 0x4b; }\n"
             "  chain pre { type filter hook prerouting priority mangle;\n"
             "    meta mark 0x4b tcp dport " +
             origin +
             " tproxy to 127.0.0.1:7804 accept; }\n"
             "}\n",
         "/diverted", "TProxy"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString failed = ns->setRules(c.rules);
        ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
        const std::size_t mark = core->events.size();
        EXPECT_EQ(curl({originUrl("127.0.0.1", c.path)}, true),
                  std::optional<QByteArray>(hello(c.path).toUtf8()));
        const json row = requestOfType(c.type, mark);
        ASSERT_FALSE(row.is_null());
        EXPECT_EQ(row["metadata"]["destinationIP"], "127.0.0.1");
        EXPECT_EQ(row["metadata"]["destinationPort"], origin.toStdString());
        EXPECT_EQ(row["chains"], json::array({"DIRECT"}));
    }
    EXPECT_TRUE(this->origin->paths().contains("/redirected"));
    EXPECT_TRUE(this->origin->paths().contains("/diverted"));
    ASSERT_TRUE(ns->setRules({}).isEmpty());
}

// Datagrams the system diverts to the tproxy port go on to the address they
// were sent to, and the answer comes back from that address: dig, as
// nobody, asks 127.0.0.1:<asked>; the core's own datagram there is turned
// to the answering server (its port is another), and the answer reaches dig
// as coming from where it asked.
TEST_F(CoreInNamespace, TransparentDatagramsReachTheirFirstDestinationAndAnswersComeFromIt) {
    if (QStandardPaths::findExecutable("dig").isEmpty())
        GTEST_SKIP() << "dig is needed";
    QUdpSocket server;
    ASSERT_TRUE(server.bind(QHostAddress::LocalHost, 0));
    QList<quint16> askedFrom;
    QObject::connect(&server, &QUdpSocket::readyRead, &server, [&] {
        while (server.hasPendingDatagrams()) {
            QNetworkDatagram query = server.receiveDatagram();
            QByteArray answer = query.data();
            if (answer.size() < 12)
                continue;
            askedFrom << quint16(query.senderPort());
            answer[2] = char(answer[2] | 0x80); // a reply: no records, no error
            server.writeDatagram(query.makeReply(answer));
        }
    });
    QUdpSocket probe; // a port nothing listens on
    ASSERT_TRUE(probe.bind(QHostAddress::LocalHost, 0));
    const QByteArray asked = QByteArray::number(probe.localPort());
    probe.close();
    const QByteArray answering = QByteArray::number(server.localPort());

    setUpConfig(baseConfig());
    ASSERT_EQ(call("startListener"), json(true));
    ASSERT_TRUE(waitForLog("tproxy port takes UDP at 127.0.0.1:7804"));
    const QString failed = ns->setRules("table ip kvtest {\n"
                                        "  chain out { type route hook output priority mangle;\n"
                                        "    meta skuid 65534 ip daddr 127.0.0.1 udp dport " +
                                        asked +
                                        " meta mark set 0x4b; }\n"
                                        "  chain pre { type filter hook prerouting priority mangle;\n"
                                        "    meta mark 0x4b udp dport " +
                                        asked +
                                        " tproxy to 127.0.0.1:7804 accept; }\n"
                                        "  chain turn { type nat hook output priority -100;\n"
                                        "    meta skuid 0 ip daddr 127.0.0.1 udp dport " +
                                        asked + " dnat to 127.0.0.1:" + answering +
                                        "; }\n"
                                        "}\n");
    ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
    const auto dig = ns->run(
        {"dig", "@127.0.0.1", "-p", QString::fromLatin1(asked), "+tries=1", "+time=3", "kerravo.test"}, true);
    ASSERT_TRUE(dig.has_value());
    EXPECT_TRUE(dig->contains("status: NOERROR")) << dig->toStdString();
    EXPECT_TRUE(dig->contains("SERVER: 127.0.0.1#" + asked)) << dig->toStdString();
    ASSERT_EQ(askedFrom.size(), 1);
    EXPECT_TRUE(waitForLog("--> 127.0.0.1:" + QString::fromLatin1(asked))) << "the flow is logged";
    ASSERT_TRUE(ns->setRules({}).isEmpty());
}

namespace {
// The keep-alive timer ss shows on the core's socket whose line `matches`, in
// seconds; -1 with no keep-alive timer, -2 when no socket matched.
double keepAliveTimer(const QByteArray &ssOutput, const QRegularExpression &matches) {
    static const QRegularExpression timer(
        QStringLiteral(R"(timer:\(keepalive,(?:(\d+)min)?(?:(\d+)(?:\.\d+)?sec)?(?:(\d+)ms)?)"));
    for (const QByteArray &raw : ssOutput.split('\n')) {
        const QString line = QString::fromUtf8(raw);
        if (!matches.match(line).hasMatch())
            continue;
        const QRegularExpressionMatch m = timer.match(line);
        if (!m.hasMatch())
            return -1;
        return m.captured(1).toDouble() * 60 + m.captured(2).toDouble() + m.captured(3).toDouble() / 1000;
    }
    return -2;
}
} // namespace

// Both legs of a carried stream probe an idle peer as configured: the first
// probe after "keep-alive-idle" seconds (the interval when no idle is given),
// none at all when keep-alive is disabled.
TEST_F(CoreInNamespace, KeepAliveIsSetOnBothLegsAsConfigured) {
    struct Case {
        const char *what;
        json options;
        double lowest, highest; // the timer's bounds; -1: no keep-alive
    };
    const Case cases[] = {
        {"idle and interval", {{"keep-alive-idle", 40}, {"keep-alive-interval", 25}}, 30, 40},
        {"interval only, as the client writes it", {{"keep-alive-interval", 20}}, 10, 20},
        {"disabled", {{"keep-alive-interval", 20}, {"disable-keep-alive", true}}, -1, -1},
    };
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
    bool listening = false;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        json config = baseConfig();
        config.update(c.options);
        setUpConfig(config);
        if (!listening) {
            ASSERT_EQ(call("startListener"), json(true));
            ASSERT_TRUE(waitForLog("socks port listening at 127.0.0.1:7802"));
            listening = true;
        }
        // An idle stream: a server that takes it and says nothing (data in
        // flight would show its retransmission timer instead).
        std::unique_ptr<QTcpSocket> tunnel(
            *runTask(openTunnel(socksPort, true, QStringLiteral("127.0.0.1"), holder.serverPort())));
        ASSERT_TRUE(tunnel);
        // The last hand-shake bytes may wait for their (delayed) ack a moment,
        // showing the retransmission timer until then.
        std::optional<QByteArray> ss;
        waitUntil([&] {
            ss = ns->run({"ss", "-tnoH", "state", "established"});
            return ss && !ss->contains("timer:(on");
        });
        ASSERT_TRUE(ss);
        // The client's leg ends at the socks port; the outbound one at the web server.
        const QRegularExpression clientLeg(
            QStringLiteral(R"(127\.0\.0\.1:%1\s+127\.0\.0\.1:\d+)").arg(socksPort));
        const QRegularExpression outboundLeg(
            QStringLiteral(R"(127\.0\.0\.1:\d+\s+127\.0\.0\.1:%1\b)").arg(holder.serverPort()));
        for (const QRegularExpression *leg : {&clientLeg, &outboundLeg}) {
            const double seconds = keepAliveTimer(*ss, *leg);
            ASSERT_NE(seconds, -2) << ss->toStdString();
            if (c.lowest < 0) {
                EXPECT_EQ(seconds, -1) << ss->toStdString();
            } else {
                EXPECT_GT(seconds, c.lowest) << ss->toStdString();
                EXPECT_LE(seconds, c.highest) << ss->toStdString();
            }
        }
        tunnel.reset();
        ASSERT_TRUE(waitUntil([&] {
            const auto listed = call("getConnections");
            return listed && listed->is_string() &&
                   json::parse(listed->get<std::string>())["connections"].empty();
        }));
    }
}

// A name with an address that never answers first and one that does: a
// concurrent dial wins through the second and closes the first; dialling
// one address after another waits on the first.
TEST_F(CoreInNamespace, ConcurrentDialTakesTheFirstAddressToConnectAndClosesTheRest) {
    // A connect to 10.79.0.9 is never answered.
    const QString sunk = ns->sinkAddress(QStringLiteral("10.79.0.9"));
    ASSERT_TRUE(sunk.isEmpty()) << sunk.toStdString();
    json config = baseConfig();
    config["hosts"] = {{"multi.lab", {"10.79.0.9", "127.0.0.1"}}};
    config["dns"] = {{"enable", true}, {"use-hosts", true}, {"nameserver", {"127.0.0.1:5399"}}};

    struct Case {
        bool concurrent;
        bool answers;
    };
    bool listening = false;
    for (const Case c : {Case{true, true}, Case{false, false}}) {
        SCOPED_TRACE(c.concurrent ? "concurrent" : "one after another");
        config["tcp-concurrent"] = c.concurrent;
        setUpConfig(config);
        if (!listening) {
            ASSERT_EQ(call("startListener"), json(true));
            ASSERT_TRUE(waitForLog("socks port listening at 127.0.0.1:7802"));
            listening = true;
        }
        const auto body =
            ns->run({"curl", "-sS", "-m", "4", "--socks5-hostname",
                     QStringLiteral("127.0.0.1:%1").arg(socksPort), originUrl("multi.lab", "/raced")},
                    false, 20000);
        if (c.answers) {
            EXPECT_EQ(body, std::optional<QByteArray>(hello("/raced").toUtf8()));
            // The loser's attempt is gone, not left waiting for its answer.
            EXPECT_TRUE(waitUntil([&] {
                const auto waiting = ns->run({"ss", "-tnH", "state", "syn-sent", "dst", "10.79.0.9"});
                return waiting && waiting->trimmed().isEmpty();
            }));
        } else {
            EXPECT_FALSE(body);
        }
    }
}
