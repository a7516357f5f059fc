// A node that runs on the same machine as the core under TUN: microsocks (a
// SOCKS5 node), tinyproxy (an HTTP node) and ss-server (a node whose layers the
// core runs on the stream itself) in the client namespace, with the
// namespace's resolver, which the device hijacks. The core hands a stream to
// the node by name; the node looks the name up (answered with the same fake
// address) and connects to it, into the device again. Sent to the node once
// more, that stream would go round without end; the core sends the node's
// own streams DIRECT instead, so one fetch ends with a bounded number of
// connections, and what the device carried is closed once TUN goes off.

#include "tun_namespace.h"
#include "tun_world.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kerravo;
using json = nlohmann::json;

namespace {

constexpr quint16 socksPort = 21080, httpPort = 28080, ssPort = 28388;

struct LocalNode {
    const char *program;
    const char *host; // the name the rules send through it
};

struct TunLocalNodes : test::TunNamespace, ::testing::WithParamInterface<const char *> {
    QProcess socks, http, ss;
    QTemporaryDir work;

    void SetUp() override {
        options.stack = QLatin1String(GetParam());
        options.names = {{"socks.loop.test", test::TunWorld::serverAddress},
                         {"http.loop.test", test::TunWorld::serverAddress},
                         {"ss.loop.test", test::TunWorld::serverAddress}};
        options.configure = [](json &config) {
            config["proxies"].push_back(
                {{"name", "local-socks"}, {"type", "socks5"}, {"server", "127.0.0.1"}, {"port", socksPort}});
            config["proxies"].push_back(
                {{"name", "local-http"}, {"type", "http"}, {"server", "127.0.0.1"}, {"port", httpPort}});
            config["proxies"].push_back({{"name", "local-ss"},
                                         {"type", "ss"},
                                         {"server", "127.0.0.1"},
                                         {"port", ssPort},
                                         {"cipher", "aes-256-gcm"},
                                         {"password", "secret"}});
            json rules = {"DOMAIN,socks.loop.test,local-socks", "DOMAIN,http.loop.test,local-http",
                          "DOMAIN,ss.loop.test,local-ss"};
            for (const json &rule : config["rules"])
                rules.push_back(rule);
            config["rules"] = rules;
        };
        TunNamespace::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(work.isValid());
        QFile conf(work.filePath(QStringLiteral("tinyproxy.conf")));
        ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
        conf.write(QStringLiteral("Port %1\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 600\nMaxClients 20\n")
                       .arg(httpPort)
                       .toUtf8());
        conf.close();
        // Through "ip netns exec", so that they ask the namespace's resolver.
        startInClient(socks, {"microsocks", "-i", "127.0.0.1", "-p", QString::number(socksPort)});
        startInClient(http, {"tinyproxy", "-d", "-c", conf.fileName()});
        startInClient(ss, {"ss-server", "-s", "127.0.0.1", "-p", QString::number(ssPort), "-k", "secret",
                           "-m", "aes-256-gcm"});
        for (const quint16 port : {socksPort, httpPort, ssPort})
            ASSERT_TRUE(test::waitUntil([port] {
                QTcpSocket probe;
                probe.connectToHost(QHostAddress::LocalHost, port);
                return probe.waitForConnected(200);
            })) << "nothing listens on "
                << port;
    }
    void TearDown() override {
        for (QProcess *p : {&socks, &http, &ss})
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(3000);
            }
        TunNamespace::TearDown();
    }

    void startInClient(QProcess &process, const QStringList &command) {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.start(QStringLiteral("ip"), QStringList{"netns", "exec", world->client()} + command);
        ASSERT_TRUE(process.waitForStarted(5000)) << command.first().toStdString();
    }

    // The client namespace's TCP connections in `state` ("established",
    // "time-wait") that match the filter of ss.
    int connections(const QString &state, const QString &filter) {
        QStringList command{"ss", "-Htn", "state", state};
        if (!filter.isEmpty())
            command << filter;
        const auto shown = world->runInClient(command);
        return shown ? int(shown->count('\n')) : -1;
    }
    QString nodePorts() const {
        return QStringLiteral("( sport = :%1 or dport = :%1 or sport = :%2 or dport = :%2 or sport = :%3 or "
                              "dport = :%3 )")
            .arg(socksPort)
            .arg(httpPort)
            .arg(ssPort);
    }
    QHostAddress peerOf(const QString &path) const {
        for (const auto &[p, peer] : world->web().requests)
            if (p == path)
                return peer;
        return {};
    }
};

} // namespace

TEST_P(TunLocalNodes, ANodeOnThisMachineGetsItsAnswerWithoutALoopAndTunOffClosesWhatTheDeviceCarried) {
    for (const LocalNode node :
         {LocalNode{"microsocks", "socks.loop.test"}, LocalNode{"tinyproxy", "http.loop.test"},
          LocalNode{"ss-server", "ss.loop.test"}}) {
        SCOPED_TRACE(node.program);
        // Twice: the second fetch finds the node known to the core.
        for (const char *path : {"/first", "/second"}) {
            const QString wanted = QLatin1String(node.program) + QLatin1String(path);
            EXPECT_EQ(fetch(QStringLiteral("http://%1:8080/%2").arg(QLatin1String(node.host), wanted), 10),
                      std::optional<QByteArray>("hello /" + wanted.toUtf8()));
            // The node's own stream left the core straight for the server.
            EXPECT_EQ(peerOf(QLatin1Char('/') + wanted), QHostAddress(test::TunWorld::clientAddress));
        }
        // Said once for the program, however many of its streams went DIRECT.
        const QStringList said =
            run->logLines(QStringLiteral("tun: the streams of %1 (process").arg(QLatin1String(node.program)));
        EXPECT_EQ(said.size(), 1) << said.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(
            said.value(0).contains(QLatin1String("go DIRECT: through the node they would come back to it")))
            << said.value(0).toStdString();
    }
    // Each fetch made two streams through the device (the fetch's own and the
    // node's), each ended: a loop would have made thousands.
    EXPECT_TRUE(test::waitUntil([&] { return connections("established", nodePorts()) == 0; }, 10000))
        << connections("established", nodePorts());
    EXPECT_LE(connections("time-wait", QString()), 40);
    int throughDevice = 0;
    for (const json &row : run->requests())
        throughDevice += row.value("metadata", json::object()).value("type", "") == "Tun" ? 1 : 0;
    EXPECT_LE(throughDevice, 12);

    // A stream held open through the SOCKS node (the node's own stream to
    // the server with it), then TUN goes off while the core runs on.
    const auto fake = world->runInClient({"getent", "ahostsv4", "socks.loop.test"});
    ASSERT_TRUE(fake);
    const QHostAddress address(QString::fromLatin1(fake->split(' ').value(0)));
    ASSERT_TRUE(address.isInSubnet(QHostAddress(QStringLiteral("198.18.0.0")), 16)) << fake->constData();
    QTcpSocket held;
    held.connectToHost(address, test::TunWorld::webPort);
    ASSERT_TRUE(held.waitForConnected(5000));
    const QString toServer = QStringLiteral("( dst %1:%2 )")
                                 .arg(QLatin1String(test::TunWorld::serverAddress))
                                 .arg(test::TunWorld::webPort);
    ASSERT_TRUE(test::waitUntil([&] { return connections("established", toServer) == 1; }, 10000))
        << connections("established", toServer);
    EXPECT_EQ(connections("established", nodePorts()), 2);

    ASSERT_TRUE(run->call(ActionMethod::updateConfig, json(json{{"tun", {{"enable", false}}}}.dump())));
    ASSERT_TRUE(run->waitForLog(QStringLiteral("tun: device KvTun0 removed")));
    // Nothing of what the device carried stays: not the node's connection
    // from the core, nor the core's own one to the server.
    EXPECT_TRUE(test::waitUntil(
        [&] { return connections("established", nodePorts()) + connections("established", toServer) == 0; },
        10000))
        << connections("established", nodePorts()) << " " << connections("established", toServer);
    EXPECT_TRUE(test::waitUntil([&] { return run->leftovers().isEmpty(); }))
        << run->leftovers().join(' ').toStdString();
    EXPECT_EQ(run->call(ActionMethod::getConnections).value_or(json()).dump().find("socks.loop.test"),
              std::string::npos);
}

// The system's TCP and the user-space stack take the streams in different ways.
INSTANTIATE_TEST_SUITE_P(Stacks, TunLocalNodes, ::testing::Values("system", "gvisor"),
                         [](const auto &info) { return std::string(info.param); });

namespace {
// The device routed by hand ("auto-route" off), so the core's own sockets are
// not marked to pass it by, and a route that sends its own dial into it.
struct TunRoutedByHand : test::TunNamespace {
    void SetUp() override {
        options.stack = QStringLiteral("system");
        options.configure = [](json &config) {
            json rules = {"IP-CIDR,10.201.0.2/32,DIRECT"};
            for (const json &rule : config["rules"])
                rules.push_back(rule);
            config["rules"] = rules;
        };
        TunNamespace::SetUp();
    }
};
} // namespace

TEST_F(TunRoutedByHand, AStreamOfTheCoresOwnThatComesBackThroughTheDeviceIsRefusedAtOnce) {
    if (IsSkipped())
        return;
    json tun = {{"enable", true},
                {"device", test::TunRun::device},
                {"stack", "system"},
                {"auto-route", false},
                {"dns-hijack", {"any:53"}}};
    ASSERT_TRUE(run->call(ActionMethod::updateConfig, json(json{{"tun", tun}}.dump())));
    ASSERT_TRUE(test::waitUntil([&] {
        return run->logLines(QStringLiteral("tun: device KvTun0 up;")).size() == 1;
    })) << run->logLines(QStringLiteral("tun: device")).join(QLatin1Char('\n')).toStdString();
    world->ipInClient({"route", "add",
                       QStringLiteral("%1/32").arg(QLatin1String(test::TunWorld::serverAddress)), "dev",
                       test::TunRun::device});
    ASSERT_TRUE(world->ipInClient({"route", "get", QLatin1String(test::TunWorld::serverAddress)})
                    .contains(QLatin1String(test::TunRun::device)));

    // The fetch goes into the device, the core dials the server straight, and
    // that dial, routed into the device too, comes back: refused, not dialled
    // again (each turn would hold two more sockets).
    EXPECT_EQ(fetch(QStringLiteral("http://10.201.0.2:8080/self"), 5), std::nullopt);
    test::waitUntil([] { return false; }, 1000);
    const QStringList refused =
        run->logLines(QStringLiteral("refused: the stream comes from this core itself"));
    EXPECT_GE(refused.size(), 1);
    EXPECT_LE(refused.size(), 3) << refused.join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(std::any_of(world->web().requests.begin(), world->web().requests.end(),
                             [](const auto &request) { return request.first == QLatin1String("/self"); }));
}
