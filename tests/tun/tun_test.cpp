// TUN mode of the real core, started through the real helper, in network
// namespaces the test makes: a client program with no proxy settings reaches a
// web server through the device, directly and through a node, with its name
// answered by the core's resolver; afterwards, and after the core was killed,
// the namespace holds nothing of the device. Each stack carries IPv4 and IPv6
// streams, echo requests and DNS over TCP, and nothing reaches the server
// around the device.

#include "server_watch.h"
#include "tun_namespace.h"
#include "tun_world.h"

#include "support/run_task.h"
#include "udp_peers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkDatagram>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <thread>
#include <unistd.h>

using namespace kerravo;
using json = nlohmann::json;
using test::TunNamespace;

namespace {

// A user's client: the helper runs as that user from the copy installed for
// all users, whose file capability is the only source of the right.
bool kernelAtLeast(int major, int minor) {
    utsname names{};
    int hasMajor = 0, hasMinor = 0;
    return uname(&names) == 0 && std::sscanf(names.release, "%d.%d", &hasMajor, &hasMinor) == 2 &&
           (hasMajor > major || (hasMajor == major && hasMinor >= minor));
}

struct TunNamespaceAsUser : TunNamespace {
    void SetUp() override {
        options.helperAsUser = true;
        // What the application writes by default.
        options.stack = QStringLiteral("mixed");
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
    EXPECT_TRUE(run->waitForLog(QStringLiteral("--> 10.201.0.2:9999 match MATCH() rejected by REJECT")));

    ASSERT_EQ(run->call(ActionMethod::stopListener), json(true));
    EXPECT_TRUE(test::waitUntil([&] { return run->leftovers().isEmpty(); }))
        << run->leftovers().join(' ').toStdString();
    EXPECT_TRUE(run->waitForLog(QStringLiteral("tun: device KvTun0 removed")));
}

// An application's datagrams with no proxy settings: to a name (its fake
// address) straight to the server, to an address through the node, to an
// IPv6 address straight, to a refused address nowhere. Each answer comes
// from the address the application sent to; the server sees who sent.
namespace {
// What a connected socket hears within a second of sending to `to`: the
// error an ICMP answer gave it (0 for nothing, -1 when it could not try).
// `to` and `port` as the system takes them, and their length.
socklen_t socketAddress(const QHostAddress &to, quint16 port, sockaddr_storage &address) {
    address = {};
    if (to.protocol() == QAbstractSocket::IPv6Protocol) {
        auto *a = reinterpret_cast<sockaddr_in6 *>(&address);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = to.toIPv6Address();
        std::memcpy(&a->sin6_addr, bytes.c, 16);
        return sizeof(sockaddr_in6);
    }
    auto *a = reinterpret_cast<sockaddr_in *>(&address);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    a->sin_addr.s_addr = htonl(to.toIPv4Address());
    return sizeof(sockaddr_in);
}

int refusedAtOnce(const QHostAddress &to, quint16 port) {
    sockaddr_storage address{};
    const socklen_t length = socketAddress(to, port, address);
    const int fd = ::socket(address.ss_family, SOCK_DGRAM, 0);
    if (fd < 0)
        return -1;
    const timeval limit{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    int heard = -1;
    char byte = 0;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), length) == 0 && ::send(fd, "x", 1, 0) == 1)
        heard = ::recv(fd, &byte, 1, 0) < 0 && errno != EAGAIN ? errno : 0;
    ::close(fd);
    return heard;
}
} // namespace

TEST_F(TunNamespace, DatagramsOfAnyApplicationGoByTheRulesOverIPv4AndIPv6) {
    const QString pid = QString::number(getpid());
    const QString clientNs = world->client(), serverNs = QStringLiteral("kvtun%1s").arg(pid);
    const auto ip = [](const QStringList &arguments) {
        return QProcess::execute(QStringLiteral("ip"), arguments) == 0;
    };
    // The link gets IPv6 addresses, and IPv6 is routed into the device as
    // auto-route does for IPv4, where the core has not done so itself.
    const QString server6 = QString::fromLatin1(test::TunWorld::udpServerAddress6),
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
        EXPECT_TRUE(run->waitForLog(c.said)) << c.said.toStdString() << "\n"
                                             << run->logLines("[UDP]").join('\n').toStdString();
        if (c.serverSaw.isNull()) {
            EXPECT_EQ(echo.senders.size(), before);
            // The application hears of the refusal at once (an ICMP error),
            // rather than waiting out its own time limit.
            EXPECT_EQ(refusedAtOnce(c.to, 9999), ECONNREFUSED);
            continue;
        }
        // The open flow is listed among the connections, and can be closed there;
        // then it is reported as an ended request.
        const auto listed = run->call(ActionMethod::getConnections);
        ASSERT_TRUE(listed && listed->is_string());
        // The flows of the cases before were closed: this one is the only one.
        std::vector<json> rows;
        const json report = json::parse(listed->get<std::string>());
        for (const json &r : report["connections"])
            if (r["metadata"]["network"] == "udp" && r["metadata"]["destinationPort"] == "9999")
                rows.push_back(r);
        ASSERT_EQ(rows.size(), 1u) << listed->get<std::string>();
        const json row = rows.front();
        EXPECT_EQ(row["metadata"]["type"], "Tun");
        EXPECT_GE(row["upload"].get<qint64>(), 2 * c.payload.size());
        EXPECT_GE(row["download"].get<qint64>(), 2 * c.payload.size());
        run->call(ActionMethod::closeConnection, row["id"]);
        EXPECT_TRUE(test::waitUntil([&] {
            for (const json &r : run->requests())
                if (r["id"] == row["id"])
                    return true;
            return false;
        }));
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
    const test::LocalUser user = test::installingUser();
    QFile status(QStringLiteral("/proc/%1/status").arg(run->helperPid()));
    ASSERT_TRUE(status.open(QIODevice::ReadOnly));
    EXPECT_TRUE(status.readAll().contains(QStringLiteral("\nUid:\t%1\t%1").arg(user.uid).toUtf8()));
    // The device carries that user's traffic (their name answered by the core).
    EXPECT_EQ(
        world->runInClientAs(user, {"curl", "-sS", "--max-time", "15", "http://direct.test:8080/as-user"}),
        std::optional<QByteArray>("hello /as-user"));
    // The helper passed on the right to have the kernel turn the streams.
    if (kernelAtLeast(6, 6)) {
        EXPECT_TRUE(run->waitForLog(QStringLiteral("tun: the system's streams are turned in the kernel")))
            << run->logLines(QStringLiteral("readers")).join(' ').toStdString();
    }
    ASSERT_EQ(run->call(ActionMethod::stopListener), json(true));
    EXPECT_TRUE(test::waitUntil([&] { return run->leftovers().isEmpty(); }))
        << run->leftovers().join(' ').toStdString();
}

// ---- every stack, IPv6, ICMP and DNS over TCP --------------------------------

namespace {

// A program in the client namespace: its exit code (-1 when it did not end)
// and what it printed.
struct Ran {
    int code = -1;
    QByteArray output;
};
Ran runIn(test::TunWorld &world, const QStringList &command, int limitMs = 20000) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("ip"), QStringList{"netns", "exec", world.client()} + command);
    // The web servers answer on this thread's event loop meanwhile.
    if (!test::waitUntil([&] { return process.state() == QProcess::NotRunning; }, limitMs)) {
        process.kill();
        process.waitForFinished(2000);
        return {};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAll()};
}

// A datagram from the client namespace; `mark` sends it past the device.
void sendDatagram(const QHostAddress &to, quint16 port, quint32 mark = 0) {
    const bool v6 = to.protocol() == QAbstractSocket::IPv6Protocol;
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (mark)
        setsockopt(fd, SOL_SOCKET, SO_MARK, &mark, sizeof mark);
    QUdpSocket socket;
    socket.setSocketDescriptor(fd, QAbstractSocket::UnconnectedState, QIODevice::ReadWrite);
    socket.writeDatagram("probe", to, port);
    socket.close();
}

// What reaches the server straight from the client program: the rules reject
// ports 8081 and 9998 (9999 is the datagram tests' echo), and echo requests
// are answered by the core's stack, so none of these may come in while TUN
// mode runs.
bool aroundTheDevice(const test::ServerWatch::Packet &p) {
    return p.port == 8081 || p.port == 9998 || p.icmpType == 8 || p.icmpType == 128;
}

// What the core has written into the device, in bytes (or packets).
qint64 deviceReceived(test::TunWorld &world, const char *what = "bytes") {
    const QString shown = world.ipInClient({"-s", "-j", "link", "show", "dev", test::TunRun::device});
    const json links = json::parse(shown.toStdString(), nullptr, false);
    if (!links.is_array() || links.empty())
        return -1;
    return links[0].value("stats64", json::object()).value("rx", json::object()).value(what, qint64(-1));
}

// A stream from this namespace to `to`, from `sourcePort` when one is given:
// its descriptor once connected, or -1.
int connectTo(const QHostAddress &to, quint16 port, quint16 sourcePort = 0) {
    sockaddr_storage address{};
    const socklen_t length = socketAddress(to, port, address);
    const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (sourcePort != 0) {
        sockaddr_storage from{};
        const socklen_t size = socketAddress(to.protocol() == QAbstractSocket::IPv6Protocol
                                                 ? QHostAddress(QHostAddress::AnyIPv6)
                                                 : QHostAddress(QHostAddress::AnyIPv4),
                                             sourcePort, from);
        if (::bind(fd, reinterpret_cast<sockaddr *>(&from), size) != 0) {
            ::close(fd);
            return -1;
        }
    }
    const timeval limit{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), length) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Closed with a reset: this side keeps no TIME-WAIT, so its port is free at once.
void closeWithReset(int fd) {
    const linger now{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    ::close(fd);
}

// The answer to a request for `path` on a connected stream, read to its end
// while the web server answers on this thread.
QByteArray askOn(int fd, const QString &path) {
    const QByteArray request = "GET " + path.toLatin1() + " HTTP/1.0\r\nHost: test\r\n\r\n";
    if (::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) != request.size())
        return {};
    QByteArray answer;
    test::waitUntil([&] {
        char bytes[4096];
        const ssize_t n = ::recv(fd, bytes, sizeof bytes, MSG_DONTWAIT);
        if (n > 0)
            answer.append(bytes, n);
        return n == 0 || (n < 0 && errno != EAGAIN);
    });
    return answer;
}

struct TunWorldRun : ::testing::Test {
    std::unique_ptr<test::TunWorld> world;
    std::unique_ptr<test::TunRun> run;
    test::ServerWatch watch;
    test::TunRun::Options options;

    void start() {
        if (const QString why = test::TunWorld::unavailable(); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        world = std::make_unique<test::TunWorld>();
        const QString error = world->setUp();
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        const QString watching = watch.start(*world);
        ASSERT_TRUE(watching.isEmpty()) << watching.toStdString();
        run = std::make_unique<test::TunRun>(*world, options);
        const QString failed = run->start();
        ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
    }
    void TearDown() override {
        run.reset();
        world.reset();
    }
    std::optional<QByteArray> fetch(const QString &url, int seconds = 15) {
        return world->runInClient({"curl", "-sS", "-g", "--max-time", QString::number(seconds), url});
    }
    // The watch sees what comes around the device: a datagram past it arrives.
    void expectTheWatchSeesWhatIsSentPastTheDevice() {
        sendDatagram(QHostAddress(test::TunWorld::serverAddress), 9998, 0x2085);
        QStringList seen;
        EXPECT_TRUE(test::waitUntil([&] {
            seen += watch.take(aroundTheDevice);
            return !seen.isEmpty();
        }));
    }
};

struct TunStacks : TunWorldRun, ::testing::WithParamInterface<const char *> {
    void SetUp() override {
        options.stack = QString::fromLatin1(GetParam());
        start();
    }
};

} // namespace

TEST_P(TunStacks, Ipv4AndIpv6StreamsPingAndDnsOverTcpAreCarriedAndNothingGoesAroundTheDevice) {
    EXPECT_TRUE(
        run->waitForLog(QStringLiteral("; TCP taken by the %1 stack; IPv6 carried")
                            .arg(options.stack == QLatin1String("gvisor") ? QStringLiteral("user-space")
                                                                          : QStringLiteral("system's"))));
    EXPECT_EQ(world->ipInClient({"-6", "rule", "show", "priority", "8991"}).count("lookup 2085"), 1);

    // Streams of both families, through the core (its rules, its dial).
    EXPECT_EQ(fetch(QStringLiteral("http://direct.test:8080/v4")), std::optional<QByteArray>("hello /v4"));
    EXPECT_EQ(fetch(QStringLiteral("http://[fd03::2]:8080/v6")), std::optional<QByteArray>("hello /v6"));
    ASSERT_EQ(world->web6().requests.size(), 1);
    EXPECT_EQ(world->web6().requests.front().second, QHostAddress(test::TunWorld::clientAddress6));
    // The core's line may come a moment after the answer.
    EXPECT_TRUE(run->waitForLog(QStringLiteral("fd03::2"))) << "the core carried the IPv6 stream";
    // With the system's TCP the kernel turns the streams' packets itself:
    // they never pass the core (the device's count of what the core wrote
    // into it stays below the download). The core says how they are turned.
    const bool inKernel = options.stack != QLatin1String("gvisor") &&
                          run->waitForLog(QStringLiteral("tun: the system's streams are turned ")) &&
                          run->logged(QStringLiteral("tun: the system's streams are turned in the kernel"));
    // The user-space stack runs a stack a queue of the device, a processor
    // each (or as many as the run's KERRAVO_TUN_QUEUES says).
    const int processors = qEnvironmentVariableIsSet("KERRAVO_TUN_QUEUES")
                               ? qEnvironmentVariableIntValue("KERRAVO_TUN_QUEUES")
                               : int(std::thread::hardware_concurrency());
    if (options.stack == QLatin1String("gvisor") && processors > 1) {
        EXPECT_TRUE(
            run->waitForLog(QStringLiteral("tun: the user-space stack's streams spread over %1 stacks")
                                .arg(std::min(16, processors))));
    }
    // Kernels from 6.6 on attach such a program to a device's sending side.
    if (options.stack != QLatin1String("gvisor") && kernelAtLeast(6, 6))
        EXPECT_TRUE(inKernel) << run->logLines(QStringLiteral("readers")).join(' ').toStdString();
    else if (options.stack != QLatin1String("gvisor") && !inKernel)
        std::cout << "[ INFO     ] "
                  << run->logLines(QStringLiteral("turned by the core's readers")).join(' ').toStdString()
                  << "\n";
    for (const QString &url : {QStringLiteral("http://direct.test:8080/big/20000000"),
                               QStringLiteral("http://[fd03::2]:8080/big/20000000")}) {
        const qint64 before = deviceReceived(*world);
        const auto big = fetch(url);
        ASSERT_TRUE(big) << url.toStdString();
        EXPECT_EQ(big->size(), 20000000) << url.toStdString();
        const qint64 written = deviceReceived(*world) - before;
        if (inKernel)
            EXPECT_LT(written, 2000000) << url.toStdString();
        else
            EXPECT_GT(written, 20000000) << url.toStdString();
    }

    // Echo requests to any address are answered, the largest unfragmented one too.
    for (const QStringList &ping :
         {QStringList{"ping", "-c", "2", "-W", "5", test::TunWorld::serverAddress},
          QStringList{"ping", "-c", "1", "-W", "5", "-s", "1472", "-M", "do", "10.9.9.9"},
          QStringList{"ping", "-6", "-c", "2", "-W", "5", test::TunWorld::serverAddress6}}) {
        const Ran ran = runIn(*world, ping);
        EXPECT_EQ(ran.code, 0) << ping.join(' ').toStdString() << "\n" << ran.output.constData();
    }

    // DNS over TCP to the hijacked address: answered by the core's resolver (a fake address).
    const Ran dig =
        runIn(*world, {"dig", "+tcp", "+short", "+tries=1", "+time=5",
                       QStringLiteral("@%1").arg(test::TunWorld::resolverAddress), "direct.test", "A"});
    EXPECT_EQ(dig.code, 0) << dig.output.constData();
    EXPECT_TRUE(dig.output.startsWith("198.18.")) << dig.output.constData();

    // Rejected streams and datagrams of both families stay inside the core.
    EXPECT_EQ(fetch(QStringLiteral("http://10.201.0.2:8081/rejected"), 5), std::nullopt);
    EXPECT_EQ(fetch(QStringLiteral("http://[fd03::2]:8081/rejected"), 5), std::nullopt);
    sendDatagram(QHostAddress(test::TunWorld::serverAddress), 9998);
    sendDatagram(QHostAddress(test::TunWorld::serverAddress6), 9998);
    test::waitUntil([] { return false; }, 1000);
    EXPECT_EQ(watch.take(aroundTheDevice), QStringList());
    expectTheWatchSeesWhatIsSentPastTheDevice();

    ASSERT_EQ(run->call(ActionMethod::stopListener), json(true));
    EXPECT_TRUE(test::waitUntil([&] { return run->leftovers().isEmpty(); }))
        << run->leftovers().join(' ').toStdString();
}

INSTANTIATE_TEST_SUITE_P(EachStack, TunStacks, ::testing::Values("system", "gvisor", "mixed"));

namespace {
// The user-space stack on a device of 16 queues, as a machine of 16
// processors gives it, whatever this machine has.
struct TunManyQueues : TunWorldRun {
    static constexpr int queues = 16;
    QByteArray before = qgetenv("KERRAVO_TUN_QUEUES");
    void SetUp() override {
        qputenv("KERRAVO_TUN_QUEUES", QByteArray::number(queues));
        options.stack = QStringLiteral("gvisor");
        start();
    }
    void TearDown() override {
        TunWorldRun::TearDown();
        if (before.isNull())
            qunsetenv("KERRAVO_TUN_QUEUES");
        else
            qputenv("KERRAVO_TUN_QUEUES", before);
    }
};

int openDeviceQueues(qint64 pid) {
    int count = 0;
    for (const QFileInfo &fd : QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryInfoList(QDir::System))
        count += fd.symLinkTarget() == QLatin1String("/dev/net/tun");
    return count;
}
} // namespace

// Each stack carries streams, then TUN goes off: what the stacks keep for
// their next run is theirs alone, and the core goes on reading documents
// (once such a stop wrote past a table of eight stacks over the document
// reader's state, and the next document, or the exit, crashed the core).
TEST_F(TunManyQueues, StreamsOverEveryStackThenTunOffLeaveTheCoreReadingDocuments) {
    ASSERT_TRUE(run->waitForLog(
        QStringLiteral("tun: the user-space stack's streams spread over %1 stacks").arg(queues)))
        << run->logLines(QStringLiteral("tun:")).join(' ').toStdString();
    EXPECT_EQ(openDeviceQueues(run->corePid()), queues);
    // Streams enough that the system's spread over the queues gives each some.
    QStringList curl{"curl", "-sS", "-Z", "--parallel-max", "64", "-w", "%{size_download}\n"};
    constexpr int streams = 128;
    qint64 wanted = 0;
    for (int i = 0; i < streams; ++i) {
        curl << "-o"
             << "/dev/null" << QStringLiteral("http://direct.test:8080/big/%1").arg(100000 + i);
        wanted += 100000 + i;
    }
    const Ran ran = runIn(*world, curl, 60000);
    ASSERT_EQ(ran.code, 0) << ran.output.left(2000).constData();
    qint64 bytes = 0;
    for (const QByteArray &line : ran.output.split('\n'))
        bytes += line.toLongLong();
    EXPECT_EQ(bytes, wanted) << ran.output.left(2000).constData();

    // The settings pages turn TUN off with the rest of its settings kept.
    const json tun{{"enable", true},
                   {"stack", "gvisor"},
                   {"device", test::TunRun::device},
                   {"auto-route", true},
                   {"dns-hijack", {"any:53"}}};
    json off = tun;
    off["enable"] = false;
    ASSERT_EQ(run->call(ActionMethod::updateConfig, json(json{{"tun", off}}.dump())), json(""));
    ASSERT_TRUE(run->waitForLog(QStringLiteral("tun: device KvTun0 removed")));
    // A document of numbers of every kind, as a profile update brings.
    const QString document = QStringLiteral(
        "mixed-port: 7890\nmode: rule\nkeep-alive-interval: 1.5e1\nproxies:\n"
        "  - {name: a, type: ss, server: 10.0.0.1, port: 0x1f90, cipher: aes-128-gcm, password: \"0.5\"}\n"
        "rules:\n  - MATCH,a\n");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(run->call(ActionMethod::validateConfig, document.toStdString()), json(""));
    // And TUN comes back on the same stacks, its streams carried.
    ASSERT_EQ(run->call(ActionMethod::updateConfig, json(json{{"tun", tun}}.dump())), json(""));
    ASSERT_TRUE(test::waitUntil([&] {
        return run->logLines(QStringLiteral("tun: device KvTun0 up")).size() == 2;
    })) << run->logLines(QStringLiteral("tun:")).join(' ').toStdString();
    EXPECT_EQ(fetch(QStringLiteral("http://direct.test:8080/again")),
              std::optional<QByteArray>("hello /again"));
    ASSERT_EQ(run->call(ActionMethod::stopListener), json(true));
    EXPECT_EQ(run->call(ActionMethod::validateConfig, document.toStdString()), json(""));
}

namespace {
struct TunSystemStreams : TunWorldRun {
    void SetUp() override {
        options.stack = QStringLiteral("system");
        start();
    }
    // The fake address the device's resolver gives direct.test (null when it gives none).
    QHostAddress directFake() {
        const auto fake = world->runInClient({"getent", "ahostsv4", "direct.test"});
        return fake ? QHostAddress(QString::fromLatin1(fake->split(' ').value(0))) : QHostAddress();
    }
};
} // namespace

TEST_F(TunSystemStreams, AreOpenedInTheKernelAndTheSameAddressesAndPortsOpenAgainAtOnce) {
    if (!run->waitForLog(QStringLiteral("tun: the system's streams are turned ")) ||
        !run->logged(QStringLiteral("tun: the system's streams are turned in the kernel")))
        GTEST_SKIP() << run->logLines(QStringLiteral("readers")).join(' ').toStdString();
    const QHostAddress direct = directFake();
    ASSERT_FALSE(direct.isNull());
    for (const QHostAddress &to : {direct, QHostAddress(test::TunWorld::serverAddress6)}) {
        const std::string name = to.toString().toStdString();
        // Twenty connections made: the core's readers write nothing into the
        // device for them (they wrote each SYN and its answer before).
        const qint64 before = deviceReceived(*world, "packets");
        std::vector<int> open;
        for (int i = 0; i < 20; ++i)
            open.push_back(connectTo(to, test::TunWorld::webPort));
        EXPECT_LT(deviceReceived(*world, "packets") - before, 5) << name;
        for (const int fd : open) {
            EXPECT_GE(fd, 0) << name;
            if (fd >= 0)
                closeWithReset(fd);
        }
        // One source port, stream after stream: the answer's end comes first,
        // so the listener's side of each stream waits out its TIME-WAIT while
        // the application's port is free again at once. Each new stream of
        // the same addresses and ports is carried on a port of its own. The
        // port lies above the system's ephemeral ones, which the core's own
        // streams to the same server take (one of them in TIME-WAIT would
        // hold these very addresses and ports for a minute).
        const quint16 port = to.protocol() == QAbstractSocket::IPv6Protocol ? 61006 : 61004;
        const qint64 beforeAsking = deviceReceived(*world, "packets");
        for (int i = 0; i < 4; ++i) {
            int fd = -1, why = 0;
            ASSERT_TRUE(test::waitUntil([&] {
                fd = connectTo(to, test::TunWorld::webPort, port);
                why = errno;
                return fd >= 0;
            })) << name
                << " #" << i << ": " << strerror(why);
            const QString path = QStringLiteral("/again/%1").arg(i);
            EXPECT_TRUE(askOn(fd, path).endsWith(("hello " + path).toLatin1())) << name << " #" << i;
            ::close(fd);
        }
        // Their ends (both FINs) are turned in the kernel as well: the readers
        // write none of the streams' packets into the device.
        EXPECT_LT(deviceReceived(*world, "packets") - beforeAsking, 4) << name;
    }
    // A stream whose packets carry IP options is the readers' from its SYN
    // on (they choose its port beside those the kernel opened): carried too.
    const qint64 before = deviceReceived(*world, "packets");
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const quint8 noOperations[4] = {1, 1, 1, 1};
    ASSERT_EQ(setsockopt(fd, IPPROTO_IP, IP_OPTIONS, noOperations, sizeof noOperations), 0);
    sockaddr_storage address{};
    const socklen_t length = socketAddress(direct, test::TunWorld::webPort, address);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&address), length), 0);
    EXPECT_TRUE(askOn(fd, QStringLiteral("/options")).endsWith("hello /options"));
    ::close(fd);
    EXPECT_GE(deviceReceived(*world, "packets") - before, 4); // both SYNs, the request, its answer
}

// The TIME-WAIT sockets of the listener's side of the core's streams (the
// device's streams come to it from the stack's own addresses).
int listenerTimeWaits(test::TunWorld &world) {
    const auto shown = world.runInClient({"ss", "-Htan", "state", "time-wait"});
    return shown ? int(shown->count("172.19.0.2:") + shown->count("[fd19:2085::2]:")) : -1;
}

TEST_F(TunSystemStreams, GiveTheirPortsBackSecondsAfterTheyCloseTheListenersTimeWaitEndedToo) {
    const QHostAddress direct = directFake();
    ASSERT_FALSE(direct.isNull());
    // The web server ends its answers first, so the listener's side of each
    // stream closes first and would keep its port for the TIME-WAIT's minute.
    const auto ask = [&](const QHostAddress &to, const QString &path) {
        const int fd = connectTo(to, test::TunWorld::webPort);
        const QByteArray answer = fd >= 0 ? askOn(fd, path) : QByteArray();
        if (fd >= 0)
            ::close(fd);
        return answer.endsWith(("hello " + path).toLatin1());
    };
    for (const QHostAddress &to : {direct, QHostAddress(test::TunWorld::serverAddress6)})
        for (int i = 0; i < 10; ++i)
            EXPECT_TRUE(ask(to, QStringLiteral("/closing/%1").arg(i)))
                << to.toString().toStdString() << " #" << i;
    EXPECT_GT(listenerTimeWaits(*world), 0);
    const auto closed = std::chrono::steady_clock::now();
    EXPECT_TRUE(test::waitUntil([&] { return listenerTimeWaits(*world) == 0; }, 20000));
    EXPECT_LT(std::chrono::steady_clock::now() - closed, std::chrono::seconds(10));
    EXPECT_FALSE(run->logged(QStringLiteral("TIME-WAIT cannot be ended")));
    // Streams go on being carried, on ports given back or not.
    for (const QHostAddress &to : {direct, QHostAddress(test::TunWorld::serverAddress6)})
        for (int i = 0; i < 5; ++i)
            EXPECT_TRUE(ask(to, QStringLiteral("/after/%1").arg(i)))
                << to.toString().toStdString() << " #" << i;
}

namespace {
// Another local user's try at the system stack's listener, in the client
// namespace: it reads the listener's port and the ports of the device's
// streams on it from /proc/net/tcp (or tcp6), or takes the ports given, binds
// each port on the local addresses and on the streams' own source address
// (which no socket here has: IP_FREEBIND), connects and asks for /injected.
// It prints the ports, then a line a try: the source, the port, what came back.
constexpr char injector[] = R"(
import socket, sys
v6 = sys.argv[1] == '6'
family, level, freebind = (socket.AF_INET6, socket.IPPROTO_IPV6, 78) if v6 else (socket.AF_INET, socket.IPPROTO_IP, 15)
own, stack = ('852019FD000000000000000001000000', '852019FD000000000000000002000000') if v6 \
             else ('010013AC', '020013AC')
listen, streams = 0, []
for line in open('/proc/net/tcp6' if v6 else '/proc/net/tcp').read().splitlines()[1:]:
    local, remote, state = line.split()[1:4]
    if local.split(':')[0] == own and state == '0A':
        listen = int(local.split(':')[1], 16)
    if local.split(':')[0] == own and remote.split(':')[0] == stack and state == '01':
        streams.append(int(remote.split(':')[1], 16))
if len(sys.argv) > 2:
    listen, streams = int(sys.argv[2]), [int(port) for port in sys.argv[3:]]
print('listener', listen, 'streams', *streams)
sources = ['::1', 'fd19:2085::1', 'fd19:2085::2'] if v6 else ['127.0.0.1', '172.19.0.1', '172.19.0.2']
for port in streams:
    for source in sources:
        s = socket.socket(family, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.setsockopt(level, freebind, 1)
        s.settimeout(3)
        try:
            s.bind((source, port))
            s.connect(('fd19:2085::1' if v6 else '172.19.0.1', listen))
            s.sendall(b'GET /injected HTTP/1.0\r\nHost: x\r\n\r\n')
            got = b''
            while True:
                chunk = s.recv(4096)
                if not chunk:
                    break
                got += chunk
            print(source, port, repr(got))
        except OSError as e:
            print(source, port, type(e).__name__)
        s.close()
)";
} // namespace

TEST_F(TunSystemStreams, TheListenerTakesNoConnectionOfAnotherUserOnAStreamsPort) {
    const QHostAddress direct = directFake();
    ASSERT_FALSE(direct.isNull());
    for (const QHostAddress &to : {direct, QHostAddress(test::TunWorld::serverAddress6)}) {
        const bool v6 = to.protocol() == QAbstractSocket::IPv6Protocol;
        const std::string name = to.toString().toStdString();
        // The victim's stream, open and not yet used.
        const int victim = connectTo(to, test::TunWorld::webPort);
        ASSERT_GE(victim, 0) << name;
        const QStringList script{"/usr/bin/python3", "-c", QString::fromLatin1(injector), v6 ? "6" : "4"};
        const auto open = world->runInClientAs(test::otherUser(), script, 60000);
        ASSERT_TRUE(open) << name;
        const QStringList found = QString::fromLatin1(open->left(open->indexOf('\n'))).split(' ');
        ASSERT_GE(found.size(), 4) << name << ": " << open->constData();
        // Right after the victim's stream ended, its port still held: the same once more.
        EXPECT_TRUE(askOn(victim, QStringLiteral("/victim")).endsWith("hello /victim")) << name;
        ::close(victim);
        const auto closed =
            world->runInClientAs(test::otherUser(), script + QStringList{found[1], found[3]}, 60000);
        ASSERT_TRUE(closed) << name;
        for (const QByteArray *output : {&*open, &*closed})
            EXPECT_FALSE(output->contains("hello")) << name << ":\n" << output->constData();
        for (const auto &[path, peer] : world->web().requests + world->web6().requests)
            EXPECT_NE(path, QStringLiteral("/injected"))
                << name << ", from " << peer.toString().toStdString();
    }
    // The device's streams are carried as before.
    EXPECT_EQ(fetch(QStringLiteral("http://direct.test:8080/after")),
              std::optional<QByteArray>("hello /after"));
}

namespace {
// IPv6 off; a killed core's routing planted before the helper starts.
struct TunWithoutIpv6 : TunWorldRun {
    void SetUp() override {
        options.ipv6 = false;
        options.stack = QStringLiteral("mixed");
        options.staleRouting = true;
        start();
    }
};
struct TunWithoutHelper : TunWorldRun {
    void SetUp() override {
        options.withoutHelper = true;
        start();
    }
};
} // namespace

TEST_F(TunWithoutIpv6, Ipv6IsRefusedAtOnceAndNeverGoesAroundTheDevice) {
    EXPECT_TRUE(run->waitForLog(QStringLiteral("IPv6 refused")));
    // Both families go into the device, and the helper took the stale routing away at its start.
    EXPECT_EQ(world->ipInClient({"-4", "rule", "show", "priority", "8991"}).count("lookup 2085"), 1);
    EXPECT_EQ(world->ipInClient({"-6", "rule", "show", "priority", "8991"}).count("lookup 2085"), 1);

    // A connection fails at once ("couldn't connect", not a time-out), so
    // applications turn to IPv4 without waiting; ping hears why.
    const Ran curl =
        runIn(*world, {"curl", "-sS", "-g", "--connect-timeout", "10", "http://[fd03::2]:8080/v6"});
    EXPECT_EQ(curl.code, 7) << curl.output.constData();
    const Ran ping = runIn(*world, {"ping", "-6", "-c", "1", "-W", "5", test::TunWorld::serverAddress6});
    EXPECT_NE(ping.code, 0);
    EXPECT_TRUE(ping.output.contains("Destination unreachable")) << ping.output.constData();
    EXPECT_TRUE(world->web6().requests.isEmpty());
    // Datagrams hear it too: a look-up of an IPv6 server and a connected
    // socket get an error, not their time-out.
    const Ran dig = runIn(*world, {"dig", "+tries=1", "+time=8", "@fd05::2", "direct.test", "A"});
    EXPECT_NE(dig.code, 0) << dig.output.constData();
    EXPECT_FALSE(dig.output.contains("timed out")) << dig.output.constData();
    const Ran connected = runIn(*world, {"python3", "-c", R"(
import socket
s = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
s.settimeout(8)
s.connect(('fd05::2', 9999))
try:
    s.send(b'probe')
    s.recv(100)
    print('answered')
except OSError as e:
    print(type(e).__name__)
)"});
    EXPECT_EQ(connected.output.trimmed(), "PermissionError") << connected.output.constData();

    // IPv4 is carried as before.
    EXPECT_EQ(fetch(QStringLiteral("http://direct.test:8080/v4")), std::optional<QByteArray>("hello /v4"));
    EXPECT_EQ(runIn(*world, {"ping", "-c", "1", "-W", "5", test::TunWorld::serverAddress}).code, 0);

    test::waitUntil([] { return false; }, 1000);
    const auto anyIpv6 = [](const test::ServerWatch::Packet &p) {
        return aroundTheDevice(p) || (p.v6 && (p.protocol == 6 || p.protocol == 17));
    };
    EXPECT_EQ(watch.take(anyIpv6), QStringList());
    expectTheWatchSeesWhatIsSentPastTheDevice();
}

TEST_F(TunWithoutHelper, AKilledCoreLeavesNoRuleOverAnEmptyTable) {
    const QStringList installed = run->leftovers();
    ASSERT_EQ(installed, (QStringList{"device", "rule", "routes", "rule6", "routes6"}))
        << installed.join(' ').toStdString();
    const qint64 core = run->corePid();
    ASSERT_GT(core, 0);
    ASSERT_EQ(::kill(static_cast<pid_t>(core), SIGKILL), 0);
    EXPECT_TRUE(test::waitUntil([&] { return run->leftovers().isEmpty(); }))
        << run->leftovers().join(' ').toStdString();
    EXPECT_EQ(fetch(QStringLiteral("http://10.201.0.2:8080/after"), 5),
              std::optional<QByteArray>("hello /after"));
}

namespace {
// Another user's persistent multi-queue TUN device of the name the
// configuration gives, made before the core starts.
struct TunOnAnotherOwnersDevice : TunWorldRun {
    QString failed;
    void SetUp() override {
        if (const QString why = test::TunWorld::unavailable(); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        world = std::make_unique<test::TunWorld>();
        const QString error = world->setUp();
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        world->ipInClient({"tuntap", "add", "dev", test::TunRun::device, "mode", "tun", "multi_queue", "user",
                           QString::number(test::otherUser().uid)});
        ASSERT_EQ(owner(), otherName());
        options.stack = QStringLiteral("system");
        run = std::make_unique<test::TunRun>(*world, options);
        failed = run->start();
    }
    void TearDown() override {
        run.reset();
        if (world)
            world->ipInClient({"tuntap", "del", "dev", test::TunRun::device, "mode", "tun", "multi_queue"});
        world.reset();
    }
    json device() {
        const json shown = json::parse(
            world->ipInClient({"-d", "-j", "address", "show", "dev", test::TunRun::device}).toStdString(),
            nullptr, false);
        return shown.is_array() && shown.size() == 1 ? shown[0] : json();
    }
    // "ip" names the owner, or gives its number where it has no name.
    static json otherName() {
        const struct passwd *entry = ::getpwuid(test::otherUser().uid);
        return entry ? json(entry->pw_name) : json(test::otherUser().uid);
    }
    json owner() {
        return device()
            .value("linkinfo", json::object())
            .value("info_data", json::object())
            .value("user", json());
    }
};
} // namespace

TEST_F(TunOnAnotherOwnersDevice, IsRefusedWithAMessageAndGetsNothingOfTheCore) {
    EXPECT_TRUE(failed.contains("a network device named KvTun0 exists already")) << failed.toStdString();
    // The device as its owner made it: no address, no route, the owner's still.
    const json left = device();
    ASSERT_TRUE(left.is_object());
    EXPECT_EQ(left.value("addr_info", json::array()), json::array()) << left.dump();
    EXPECT_EQ(owner(), otherName());
    EXPECT_EQ(world->ipInClient({"route", "show", "table", "all", "dev", test::TunRun::device}).trimmed(),
              QString());
    // Nothing is routed into it: a stream goes the machine's own way.
    EXPECT_EQ(world->ipInClient({"-4", "rule", "show", "priority", "8991"}).trimmed(), QString());
    EXPECT_EQ(fetch(QStringLiteral("http://10.201.0.2:8080/own"), 5),
              std::optional<QByteArray>("hello /own"));
    EXPECT_TRUE(world->web().requests.size() == 1 &&
                world->web().requests.front().second == QHostAddress(test::TunWorld::clientAddress));
}

namespace {
// A download server on the server's address, port 9091: "GET /<n>" answers n
// bytes, sent from one block (so large downloads cost it no memory), a
// thread a connection.
struct BlockServer {
    static constexpr quint16 port = 9091;
    int listener = -1;
    std::thread acceptor;
    std::vector<std::thread> served;
    ~BlockServer() {
        if (listener >= 0)
            ::shutdown(listener, SHUT_RDWR);
        if (acceptor.joinable())
            acceptor.join();
        for (std::thread &t : served)
            t.join();
        ::close(listener);
    }
    bool listen(test::TunWorld &world) {
        if (!world.enterServer())
            return false;
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_storage at{};
        const socklen_t size = socketAddress(QHostAddress(test::TunWorld::serverAddress), port, at);
        const int one = 1;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        const bool ok =
            ::bind(listener, reinterpret_cast<sockaddr *>(&at), size) == 0 && ::listen(listener, 128) == 0;
        if (!world.enterClient() || !ok)
            return false;
        acceptor = std::thread([this] {
            for (int fd; (fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
                served.emplace_back([fd] {
                    char request[1024];
                    const ssize_t n = ::recv(fd, request, sizeof request - 1, 0);
                    request[std::max<ssize_t>(n, 0)] = 0;
                    qint64 left = std::atoll(request + std::min<ssize_t>(n, 5)); // after "GET /"
                    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(left) +
                                             "\r\nConnection: close\r\n\r\n";
                    static const std::vector<char> block(1 << 20, 'x');
                    bool ok = ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) == ssize_t(head.size());
                    for (ssize_t sent = 0; ok && left > 0; left -= sent)
                        ok = (sent = ::send(fd, block.data(),
                                            size_t(std::min<qint64>(left, qint64(block.size()))),
                                            MSG_NOSIGNAL)) > 0;
                    ::shutdown(fd, SHUT_WR);
                    while (::recv(fd, request, sizeof request, 0) > 0) {
                    }
                    ::close(fd);
                });
        });
        return true;
    }
};

// The most any stream of the system's listener holds unsent, from "ss".
qint64 largestUnsent(test::TunWorld &world) {
    const auto shown = world.runInClient({"ss", "-tinH", "src", "172.19.0.1"});
    static const QRegularExpression unsent(QStringLiteral("notsent:(\\d+)"));
    qint64 largest = 0;
    for (auto m = unsent.globalMatch(QString::fromLatin1(shown.value_or(QByteArray()))); m.hasNext();)
        largest = std::max(largest, m.next().captured(1).toLongLong());
    return largest;
}
} // namespace

// Streams whose applications read slowly: what the core takes from the
// origin waits with the origin, not unsent in the system's memory for TCP
// (fifty such streams took it into pressure, and a batch of downloads then
// stalled for over a minute). And a batch after a large download, repeated,
// finishes.
TEST_F(TunSystemStreams, HoldLittleUnsentForSlowReadersAndABatchAfterALargeDownloadFinishes) {
    BlockServer server;
    ASSERT_TRUE(server.listen(*world));
    const QString url = QStringLiteral("http://direct.test:%1/").arg(BlockServer::port);
    std::vector<std::unique_ptr<QProcess>> slow;
    for (int i = 0; i < 6; ++i) {
        slow.push_back(std::make_unique<QProcess>());
        slow.back()->start(QStringLiteral("ip"),
                           {"netns", "exec", world->client(), "curl", "-sS", "-o", "/dev/null",
                            "--limit-rate", "500k", "--max-time", "20", url + "100000000"});
    }
    // The origin fills what it may meanwhile.
    test::waitUntil([] { return false; }, 4000);
    const qint64 unsent = largestUnsent(*world);
    for (const auto &curl : slow)
        curl->kill();
    for (const auto &curl : slow)
        curl->waitForFinished(5000);
    EXPECT_GT(unsent, 0) << "the streams were seen";
    EXPECT_LE(unsent, 2 * 1024 * 1024);

    QTemporaryFile list;
    ASSERT_TRUE(list.open());
    for (int i = 0; i < 50; ++i)
        list.write(QStringLiteral("url = \"%1%2\"\noutput = \"/dev/null\"\n").arg(url).arg(8 << 20).toUtf8());
    list.flush();
    for (int round = 0; round < 2; ++round) {
        const auto large = world->runInClient({"curl", "-sS", "-o", "/dev/null", "-w", "%{size_download}",
                                               "--max-time", "30", url + "268435456"},
                                              40000);
        EXPECT_EQ(large, std::optional<QByteArray>("268435456")) << "round " << round;
        const auto batch = world->runInClient({"curl", "-sS", "--no-progress-meter", "-Z",
                                               "--parallel-immediate", "--parallel-max", "50", "--max-time",
                                               "30", "-w", "%{size_download}\n", "-K", list.fileName()},
                                              40000);
        ASSERT_TRUE(batch) << "round " << round;
        EXPECT_EQ(batch->count(QByteArray::number(8 << 20) + "\n"), 50) << "round " << round << ":\n"
                                                                        << batch->constData();
    }
}
