// TUN mode of the real core, started through the real helper, in network
// namespaces the test makes: a client program with no proxy settings reaches a
// web server through the device, directly and through a node, with its name
// answered by the core's resolver; afterwards, and after the core was killed,
// the namespace holds nothing of the device.

#include "tun_world.h"

#include "support/run_task.h"

#include <QFile>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <csignal>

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

    // UDP other than DNS is dropped and counted.
    QUdpSocket udp;
    udp.writeDatagram("x", QHostAddress(test::TunWorld::serverAddress), 9999);
    EXPECT_TRUE(test::waitUntil(
        [&] { return run->logged(QStringLiteral("tun: dropped a UDP packet to 10.201.0.2:9999")); }));

    ASSERT_EQ(run->call(ActionMethod::stopListener), json(true));
    EXPECT_TRUE(test::waitUntil([&] { return run->leftovers().isEmpty(); }))
        << run->leftovers().join(' ').toStdString();
    EXPECT_TRUE(run->logged(QStringLiteral("tun: device KvTun0 removed")));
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
    const test::LocalUser user = test::installingUser();
    QFile status(QStringLiteral("/proc/%1/status").arg(run->helperPid()));
    ASSERT_TRUE(status.open(QIODevice::ReadOnly));
    EXPECT_TRUE(status.readAll().contains(QStringLiteral("\nUid:\t%1\t%1").arg(user.uid).toUtf8()));
    // The device carries that user's traffic (their name answered by the core).
    EXPECT_EQ(
        world->runInClientAs(user, {"curl", "-sS", "--max-time", "15", "http://direct.test:8080/as-user"}),
        std::optional<QByteArray>("hello /as-user"));
    ASSERT_EQ(run->call(ActionMethod::stopListener), json(true));
    EXPECT_TRUE(test::waitUntil([&] { return run->leftovers().isEmpty(); }))
        << run->leftovers().join(' ').toStdString();
}
