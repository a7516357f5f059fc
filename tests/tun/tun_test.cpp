// TUN mode of the real core, started through the real helper, in network
// namespaces the test makes: a client program with no proxy settings reaches a
// web server through the device, directly and through a node, with its name
// answered by the core's resolver; afterwards, and after the core was killed,
// the namespace holds nothing of the device.

#include "tun_world.h"

#include "support/run_task.h"
#include "udp_peers.h"

#include <QFile>
#include <QNetworkDatagram>
#include <QProcess>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

using namespace kerravo;
using json = nlohmann::json;

namespace {

struct TunNamespace : ::testing::Test {
    std::unique_ptr<test::TunWorld> world;
    std::unique_ptr<test::TunRun> run;
    test::TunRun::Options options;

    void SetUp() override {
        if (const QString why = test::TunWorld::unavailable(); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        world = std::make_unique<test::TunWorld>();
        const QString error = world->setUp();
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        run = std::make_unique<test::TunRun>(*world, options);
        const QString failed = run->start();
        ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
    }
    void TearDown() override {
        run.reset();
        world.reset();
    }

    std::optional<QByteArray> fetch(const QString &url, int seconds = 15) {
        return world->runInClient({"curl", "-sS", "--max-time", QString::number(seconds), url});
    }
};

// A user's client: the helper runs as that user from the copy installed for
// all users, whose file capability is the only source of the right.
struct TunNamespaceAsUser : TunNamespace {
    void SetUp() override {
        options.helperAsUser = true;
        TunNamespace::SetUp();
    }
};

} // namespace

TEST_F(TunNamespace, AClientWithoutProxySettingsGoesDirectAndThroughANodeAndStopLeavesNothing) {
    EXPECT_EQ(world->ipInClient({"rule", "show", "priority", "8991"}).count("lookup 2085"), 1);

    // The name is answered by the core's resolver (hijacked from the
    // namespace's resolver address) with a fake address; the DOMAIN rule sees
    // the name and the stream leaves the core straight for the server.
    EXPECT_EQ(fetch(QStringLiteral("http://direct.test:8080/direct")),
              std::optional<QByteArray>("hello /direct"));
    // A filtered name gets its real address, which the IP rule sends through the node.
    EXPECT_EQ(fetch(QStringLiteral("http://node.test:8080/node")), std::optional<QByteArray>("hello /node"));
    // MATCH,REJECT: the stream is reset, nothing reaches the server.
    EXPECT_EQ(fetch(QStringLiteral("http://10.201.0.2:8080/rejected")), std::nullopt);

    QHash<QString, QHostAddress> from;
    for (const auto &[path, peer] : world->web().requests)
        from.insert(path, peer);
    EXPECT_EQ(from.value("/direct"), QHostAddress(test::TunWorld::clientAddress))
        << "the core dials directly";
    EXPECT_TRUE(from.value("/node").isInSubnet(QHostAddress("10.201.0.0"), 24) &&
                from.value("/node") != QHostAddress(test::TunWorld::clientAddress))
        << "the node, in the server namespace, makes the request";
    EXPECT_FALSE(from.contains("/rejected"));

    // A big answer comes through whole (the stack's windows and back-pressure).
    const auto big = fetch(QStringLiteral("http://direct.test:8080/big/20000000"));
    ASSERT_TRUE(big);
    EXPECT_EQ(big->size(), 20000000);

    // UDP other than DNS goes by the rules too: MATCH,REJECT refuses it.
    QUdpSocket udp;
    udp.writeDatagram("x", QHostAddress(test::TunWorld::serverAddress), 9999);
    EXPECT_TRUE(test::waitUntil(
        [&] { return run->logged(QStringLiteral("--> 10.201.0.2:9999 match MATCH() rejected by REJECT")); }));

    ASSERT_EQ(run->call(ActionMethod::stopListener), json(true));
    EXPECT_TRUE(test::waitUntil([&] { return run->leftovers().isEmpty(); }))
        << run->leftovers().join(' ').toStdString();
    EXPECT_TRUE(run->logged(QStringLiteral("tun: device KvTun0 removed")));
}

// An application's datagrams with no proxy settings: to a name (its fake
// address) straight to the server, to an address through the node, to an
// IPv6 address straight, to a refused address nowhere. Each answer comes
// from the address the application sent to; the server sees who sent.
TEST_F(TunNamespace, DatagramsOfAnyApplicationGoByTheRulesOverIPv4AndIPv6) {
    const QString pid = QString::number(getpid());
    const QString clientNs = world->client(), serverNs = QStringLiteral("kvtun%1s").arg(pid);
    const auto ip = [](const QStringList &arguments) {
        return QProcess::execute(QStringLiteral("ip"), arguments) == 0;
    };
    // The link gets IPv6 addresses, and IPv6 is routed into the device as
    // auto-route does for IPv4, where the core has not done so itself.
    const QString server6 = QString::fromLatin1(test::TunWorld::serverAddress6),
                  client6 = QStringLiteral("fd0b::1");
    ASSERT_TRUE(ip({"-n", serverNs, "-6", "address", "add", server6 + "/64", "dev", "kvs" + pid, "nodad"}));
    ASSERT_TRUE(ip({"-n", clientNs, "-6", "address", "add", client6 + "/64", "dev", "kvc" + pid, "nodad"}));
    if (world->ipInClient({"-6", "rule", "show", "priority", "8991"}).isEmpty()) {
        ASSERT_TRUE(ip({"-n", clientNs, "-6", "rule", "add", "not", "fwmark", "0x2085", "lookup", "2085",
                        "priority", "8991"}));
        ASSERT_TRUE(ip(
            {"-n", clientNs, "-6", "route", "add", "default", "dev", test::TunRun::device, "table", "2085"}));
    }
    ASSERT_TRUE(world->enterServer());
    test::UdpEcho echo(QHostAddress::Any, 9999);
    ASSERT_TRUE(world->enterClient());
    ASSERT_TRUE(echo.isBound());

    const auto fake = world->runInClient({"getent", "ahostsv4", "direct.test"});
    ASSERT_TRUE(fake);
    const QHostAddress fakeAddress(QString::fromLatin1(fake->split(' ').value(0)));
    ASSERT_TRUE(fakeAddress.isInSubnet(QHostAddress("198.18.0.0"), 16)) << fake->toStdString();

    struct Case {
        const char *name;
        QHostAddress to;
        QByteArray payload;
        QString said;           // the core's line for the flow
        QHostAddress serverSaw; // null: nothing reaches the server
    };
    const std::vector<Case> cases{
        {"a name, directly", fakeAddress, "by name",
         "--> direct.test:9999 match DOMAIN(direct.test) using DIRECT",
         QHostAddress(test::TunWorld::clientAddress)},
        {"through the node", QHostAddress(test::TunWorld::otherServerAddress), QByteArray(1300, 'n'),
         "--> 10.201.0.3:9999 match IP-CIDR(10.201.0.3/32) using node",
         QHostAddress(test::TunWorld::serverAddress)},
        {"IPv6, directly", QHostAddress(server6), "over IPv6",
         QStringLiteral("--> [%1]:9999 match IP-CIDR6(%1/64) using DIRECT").arg(server6),
         QHostAddress(client6)},
        {"refused", QHostAddress(test::TunWorld::serverAddress), "refused",
         "--> 10.201.0.2:9999 match MATCH() rejected by REJECT", QHostAddress()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QUdpSocket app;
        const bool v6 = c.to.protocol() == QAbstractSocket::IPv6Protocol;
        ASSERT_TRUE(app.bind(v6 ? QHostAddress::AnyIPv6 : QHostAddress::AnyIPv4, 0));
        const qsizetype before = echo.senders.size();
        // Twice: one flow carries both.
        for (int i = 0; i < 2; ++i) {
            ASSERT_GT(app.writeDatagram(c.payload, c.to, 9999), 0);
            const bool answered = test::waitUntil([&] { return app.hasPendingDatagrams(); },
                                                  c.serverSaw.isNull() ? 500 : 10000);
            ASSERT_EQ(answered, !c.serverSaw.isNull());
            if (!answered)
                continue;
            const QNetworkDatagram answer = app.receiveDatagram();
            EXPECT_EQ(answer.data(), "echo " + c.payload);
            EXPECT_TRUE(answer.senderAddress().isEqual(c.to, QHostAddress::ConvertV4MappedToIPv4))
                << answer.senderAddress().toString().toStdString();
            EXPECT_EQ(answer.senderPort(), 9999);
        }
        EXPECT_TRUE(test::waitUntil([&] { return run->logged(c.said); }))
            << c.said.toStdString() << "\n"
            << run->logLines("[UDP]").join('\n').toStdString();
        if (c.serverSaw.isNull()) {
            EXPECT_EQ(echo.senders.size(), before);
            continue;
        }
        ASSERT_EQ(echo.senders.size(), before + 2);
        EXPECT_TRUE(echo.senders.last().first.isEqual(c.serverSaw, QHostAddress::ConvertV4MappedToIPv4))
            << echo.senders.last().first.toString().toStdString();
    }
    // DNS through the hijack goes on as before, beside the flows.
    EXPECT_TRUE(
        world->runInClient({"getent", "ahostsv4", "node.test"}).value_or("").startsWith("10.201.0.3"));
}

TEST_F(TunNamespace, AfterTheCoreIsKilledTheHelperLeavesNoRoutingIntoTheDeadDevice) {
    ASSERT_TRUE(run->leftovers().contains("rule"));
    ASSERT_TRUE(run->leftovers().contains("device"));
    // The core is the helper's child.
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(run->helperPid()));
    ASSERT_TRUE(children.open(QIODevice::ReadOnly));
    const qint64 corePid = children.readAll().trimmed().split(' ').value(0).toLongLong();
    ASSERT_GT(corePid, 0);
    ASSERT_EQ(::kill(static_cast<pid_t>(corePid), SIGKILL), 0);
    EXPECT_TRUE(test::waitUntil([&] { return run->leftovers().isEmpty(); }))
        << run->leftovers().join(' ').toStdString();
    // The namespace's own routing works again: the server answers directly.
    EXPECT_EQ(fetch(QStringLiteral("http://10.201.0.2:8080/after"), 5),
              std::optional<QByteArray>("hello /after"));
}

TEST_F(TunNamespaceAsUser, TheHelperInstalledForAllUsersGivesItsCoreTheDevice) {
    // The helper and the core it started run as the user, not as root.
    QFile status(QStringLiteral("/proc/%1/status").arg(run->helperPid()));
    ASSERT_TRUE(status.open(QIODevice::ReadOnly));
    EXPECT_TRUE(status.readAll().contains("\nUid:\t65534\t65534"));
    EXPECT_EQ(fetch(QStringLiteral("http://direct.test:8080/as-user")),
              std::optional<QByteArray>("hello /as-user"));
    ASSERT_EQ(run->call(ActionMethod::stopListener), json(true));
    EXPECT_TRUE(test::waitUntil([&] { return run->leftovers().isEmpty(); }))
        << run->leftovers().join(' ').toStdString();
}
