// TUN mode of the real core, started through the real helper, in network
// namespaces the test makes: a client program with no proxy settings reaches a
// web server through the device, directly and through a node, with its name
// answered by the core's resolver; afterwards, and after the core was killed,
// the namespace holds nothing of the device.

#include "dns_peers.h"
#include "tun_world.h"

#include "core/core_service.h"
#include "support/run_task.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <csignal>

using namespace kerravo;
using json = nlohmann::json;

namespace {

constexpr char device[] = "KvTun0";
constexpr quint16 nodePort = 8388;

json text(const json &object) {
    return json(object.dump());
}

struct TunNamespace : ::testing::Test {
    std::unique_ptr<test::TunWorld> world;
    QTemporaryDir work;
    QByteArray savedConfigHome = qgetenv("XDG_CONFIG_HOME");
    test::Dnsmasq upstream;
    QProcess node;
    QProcess helper;
    quint16 helperPort = 0;
    std::unique_ptr<CoreService> core;
    std::vector<CoreEvent> events;

    void SetUp() override {
        if (const QString why = test::TunWorld::unavailable(); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        world = std::make_unique<test::TunWorld>();
        const QString error = world->setUp();
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        // The node: the reference server in the server namespace.
        ASSERT_TRUE(world->enterServer());
        node.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        node.start(QStringLiteral("ss-server"),
                   {"-s", test::TunWorld::serverAddress, "-p", QString::number(nodePort), "-k", "secret",
                    "-m", "aes-256-gcm"});
        ASSERT_TRUE(node.waitForStarted(5000));
        ASSERT_TRUE(world->enterClient());
        QTcpSocket probe;
        ASSERT_TRUE(test::waitUntil([&] {
            probe.abort();
            probe.connectToHost(QHostAddress(test::TunWorld::serverAddress), nodePort);
            return probe.waitForConnected(200);
        })) << "the node does not listen";
        probe.abort();

        ASSERT_TRUE(upstream.start({{"direct.test", test::TunWorld::serverAddress},
                                    {"node.test", test::TunWorld::otherServerAddress}}));
        // The helper and the client find the token in the same fresh folder.
        qputenv("XDG_CONFIG_HOME", work.filePath("config").toLocal8Bit());
        helper.setProgram(test::binDir() + "/KerravoHelperService");
        helper.setArguments({"--port", "0", "--core", test::binDir() + "/KerravoCore"});
        helper.start();
        ASSERT_TRUE(helper.waitForStarted(5000));
        static const QRegularExpression listening(QStringLiteral("listening on (\\d+)"));
        QByteArray out;
        ASSERT_TRUE(test::waitUntil([&] {
            out += helper.readAllStandardOutput();
            const auto m = listening.match(QString::fromUtf8(out));
            helperPort = m.hasMatch() ? static_cast<quint16>(m.captured(1).toUInt()) : 0;
            return helperPort != 0;
        }));
    }

    void TearDown() override {
        if (core)
            test::runTask(core->destroy());
        core.reset();
        for (QProcess *p : {&helper, &node})
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(3000);
            }
        if (savedConfigHome.isNull())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", savedConfigHome);
        world.reset();
    }

    std::optional<json> call(ActionMethod method, json data = nullptr) {
        auto answer = test::runTask(core->invokeAction(method, std::move(data)), 20000);
        if (!answer || !*answer)
            return std::nullopt;
        return (*answer)->data;
    }

    bool logged(const QString &textPart) const {
        for (const CoreEvent &e : events)
            if (e.type == CoreEventType::log &&
                QString::fromStdString(e.data.value("Payload", "")).contains(textPart))
                return true;
        return false;
    }

    // The core, through the helper, with TUN on and auto-route.
    void startCore() {
        CoreServiceOptions options;
        options.helperPort = helperPort;
        options.corePath = test::binDir() + "/KerravoCore";
        options.onEvent = [this](const CoreEvent &e) { events.push_back(e); };
        options.log = [](QtMsgType, const QString &) {};
        core = std::make_unique<CoreService>(options);
        ASSERT_EQ(test::runTask(core->preload(), 15000), std::optional<QString>(QString()));
        ASSERT_FALSE(core->hasCoreProcess()) << "the core must run as the helper's child";
        const QString home = work.filePath("home");
        ASSERT_TRUE(QDir().mkpath(home));
        ASSERT_EQ(call(ActionMethod::initClash, text({{"home-dir", home.toStdString()}, {"version", 10}})),
                  json(true));
        const json config{
            {"mixed-port", 0},
            {"log-level", "info"},
            {"mode", "rule"},
            {"proxies",
             {{{"name", "node"},
               {"type", "ss"},
               {"server", test::TunWorld::serverAddress},
               {"port", nodePort},
               {"cipher", "aes-256-gcm"},
               {"password", "secret"}}}},
            {"rules", {"DOMAIN,direct.test,DIRECT", "IP-CIDR,10.201.0.3/32,node", "MATCH,REJECT"}},
            {"dns",
             {{"enable", true},
              {"enhanced-mode", "fake-ip"},
              {"fake-ip-range", "198.18.0.1/16"},
              {"fake-ip-filter", {"+.node.test"}},
              {"nameserver", {QStringLiteral("127.0.0.1:%1").arg(upstream.port()).toStdString()}}}},
            {"tun",
             {{"enable", true}, {"device", device}, {"auto-route", true}, {"dns-hijack", {"any:53"}}}}};
        QFile file(home + "/config.json");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(config.dump()));
        file.close();
        call(ActionMethod::startLog);
        ASSERT_EQ(call(ActionMethod::setupConfig, text({{"selected-map", json::object()}, {"test-url", ""}})),
                  json(""));
        ASSERT_EQ(call(ActionMethod::startListener), json(true));
        ASSERT_TRUE(test::waitUntil([&] {
            return logged(QStringLiteral("tun: device KvTun0 up (auto-route)"));
        })) << "the device did not come up";
    }

    // Whether the client namespace holds the device, its rule or its routes.
    QStringList leftovers() {
        QStringList found;
        if (!world->ipInClient({"link", "show", "dev", device}).contains("does not exist"))
            found << QStringLiteral("device");
        if (world->ipInClient({"rule", "show"}).contains("lookup 2085"))
            found << QStringLiteral("rule");
        if (!world->ipInClient({"route", "show", "table", "2085"}).isEmpty())
            found << QStringLiteral("routes");
        return found;
    }

    std::optional<QByteArray> fetch(const QString &url) {
        return world->runInClient({"curl", "-sS", "--max-time", "15", url});
    }
};

} // namespace

TEST_F(TunNamespace, AClientWithoutProxySettingsGoesDirectAndThroughANodeAndStopLeavesNothing) {
    startCore();
    EXPECT_EQ(world->ipInClient({"rule", "show", "priority", "8991"}).count("lookup 2085"), 1);

    // The name is answered by the core's resolver (hijacked from the
    // namespace's resolver address) with a fake address; the DOMAIN rule sees
    // the name and the stream leaves the core straight for the server.
    EXPECT_EQ(fetch(QStringLiteral("http://direct.test:8080/direct")),
              std::optional<QByteArray>("hello /direct"));
    // A filtered name gets its real address, which the IP rule sends through the node.
    EXPECT_EQ(fetch(QStringLiteral("http://node.test:8080/node")), std::optional<QByteArray>("hello /node"));
    // MATCH,REJECT: nothing reaches the server.
    EXPECT_EQ(fetch(QStringLiteral("http://10.201.0.2:8080/rejected")).value_or(QByteArray()), QByteArray());

    QHash<QString, QHostAddress> from;
    for (const auto &[path, peer] : world->web().requests)
        from.insert(path, peer);
    EXPECT_EQ(from.value("/direct"), QHostAddress(test::TunWorld::clientAddress))
        << "the core dials directly";
    EXPECT_TRUE(from.value("/node").isInSubnet(QHostAddress("10.201.0.0"), 24) &&
                from.value("/node") != QHostAddress(test::TunWorld::clientAddress))
        << "the node, in the server namespace, makes the request";
    EXPECT_FALSE(from.contains("/rejected"));
    EXPECT_EQ(upstream.queries("A", "direct.test"), 1) << "the direct stream looked the real address up";

    // A big answer comes through whole (the stack's windows and back-pressure).
    const auto big = fetch(QStringLiteral("http://direct.test:8080/big/20000000"));
    ASSERT_TRUE(big);
    EXPECT_EQ(big->size(), 20000000);

    // UDP other than DNS is dropped and counted.
    QUdpSocket udp;
    udp.writeDatagram("x", QHostAddress(test::TunWorld::serverAddress), 9999);
    EXPECT_TRUE(test::waitUntil(
        [&] { return logged(QStringLiteral("tun: dropped a UDP packet to 10.201.0.2:9999")); }));

    ASSERT_EQ(call(ActionMethod::stopListener), json(true));
    EXPECT_TRUE(test::waitUntil([&] { return leftovers().isEmpty(); }))
        << leftovers().join(' ').toStdString();
    EXPECT_TRUE(logged(QStringLiteral("tun: device KvTun0 removed")));
}

TEST_F(TunNamespace, AfterTheCoreIsKilledTheHelperLeavesNoRoutingIntoTheDeadDevice) {
    startCore();
    ASSERT_TRUE(leftovers().contains("rule"));
    ASSERT_TRUE(leftovers().contains("device"));
    // The core is the helper's child.
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(helper.processId()));
    ASSERT_TRUE(children.open(QIODevice::ReadOnly));
    const qint64 corePid = children.readAll().trimmed().split(' ').value(0).toLongLong();
    ASSERT_GT(corePid, 0);
    ASSERT_EQ(::kill(static_cast<pid_t>(corePid), SIGKILL), 0);
    EXPECT_TRUE(test::waitUntil([&] { return leftovers().isEmpty(); }))
        << leftovers().join(' ').toStdString();
    // The namespace's own routing works again: the server answers directly.
    EXPECT_EQ(world->runInClient({"curl", "-sS", "--max-time", "5", "http://10.201.0.2:8080/after"}),
              std::optional<QByteArray>("hello /after"));
}
