// A client on another machine of the network (allow-lan), played by a
// network namespace the test makes: through the mixed port it reaches other
// machines, but nothing of this one (its loopback services, the controller,
// its own addresses), while this machine's own clients still do.

#include "controller_fixture.h"

#include <QNetworkDatagram>
#include <QTcpServer>
#include <QUdpSocket>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <memory>
#include <vector>

using namespace kerravo::test;
using json = nlohmann::json;

namespace {

// True only when the command could be started, ended within ten seconds, was not killed by a
// signal and returned 0. A missing binary therefore fails the same way as a refused command.
bool runIp(const QStringList &arguments) {
    QProcess ip;
    ip.setProcessChannelMode(QProcess::MergedChannels);
    ip.start(QStringLiteral("ip"), arguments);
    return ip.waitForFinished(10000) && ip.exitStatus() == QProcess::NormalExit && ip.exitCode() == 0;
}

// Moves the calling thread alone into the network namespace bound at the path. Sockets keep the
// namespace they were created in, and child processes start in the thread's current one. The tests
// rely on both: they step into a namespace, open sockets or start the core there, and step out
// again.
bool enterNamespace(const QString &path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // CLONE_NEWNET makes the call fail if the file is some other kind of namespace. The descriptor
    // can be closed right after, because the thread's membership keeps the namespace alive.
    const bool ok = setns(fd, CLONE_NEWNET) == 0;
    ::close(fd);
    return ok;
}

// Two namespaces joined by a veth pair: "pc" (this machine, where the test
// thread and the core run) and "lan" (the other machine).
struct LanWorld {
    // Both addresses lie in one /24, so each end reaches the other by the route that comes with
    // its address. No gateway is set up.
    static constexpr char pcAddress[] = "10.211.0.1";
    static constexpr char lanAddress[] = "10.211.0.2";
    // The process id keeps the names of runs side by side apart, while the addresses may repeat
    // because each run has its own namespaces. Tests of one process share the names, so one world
    // must be gone before the next is set up.
    const QString pc = QStringLiteral("kvpc%1").arg(getpid());
    const QString lan = QStringLiteral("kvlan%1").arg(getpid());
    // The namespace the thread came from, open until the destructor; -1 means setUp() has not
    // taken it.
    int host = -1;

    // Returns an empty string on success, otherwise the first command that failed. Whatever was
    // made before the failure is left for the destructor to remove.
    QString setUp() {
        // Has to be taken before the first enter(), or the destructor would lead the thread back
        // to the wrong namespace.
        host = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        // Interface names may have at most 15 characters, hence the short prefixes: "kvp" and a
        // seven-digit process id make 10.
        const QString a = QStringLiteral("kvp%1").arg(getpid()), b = QStringLiteral("kvl%1").arg(getpid());
        const QList<QStringList> steps{
            {"netns", "add", pc},
            {"netns", "add", lan},
            {"-n", pc, "link", "add", a, "type", "veth", "peer", "name", b, "netns", lan},
            {"-n", pc, "link", "set", "lo", "up"},
            {"-n", lan, "link", "set", "lo", "up"},
            {"-n", pc, "address", "add", QStringLiteral("%1/24").arg(pcAddress), "dev", a},
            {"-n", lan, "address", "add", QStringLiteral("%1/24").arg(lanAddress), "dev", b},
            {"-n", pc, "link", "set", a, "up"},
            {"-n", lan, "link", "set", b, "up"},
        };
        for (const QStringList &step : steps)
            if (!runIp(step))
                return QStringLiteral("ip %1 failed").arg(step.join(' '));
        return {};
    }
    // "ip netns add" binds each namespace to a file of its name in this directory.
    bool enter(const QString &name) { return enterNamespace(QStringLiteral("/run/netns/") + name); }
    // The thread goes back to its first namespace before the names are deleted. Results are
    // ignored, since after a failed setUp() some names may not exist. Deleting removes only the
    // name; the kernel frees the namespace when its last socket and process are gone.
    ~LanWorld() {
        if (host >= 0) {
            setns(host, CLONE_NEWNET);
            ::close(host);
        }
        runIp({"netns", "del", pc});
        runIp({"netns", "del", lan});
    }

    // curl in the LAN namespace; its output ("%{http_code}") and exit code.
    std::pair<int, QByteArray> curlFromLan(const QStringList &args) {
        QProcess process;
        process.start(QStringLiteral("ip"), QStringList{"netns", "exec", lan, "curl", "-s", "--max-time", "5",
                                                        "-o", "/dev/null", "-w", "%{http_code}"} +
                                                args);
        // Polled instead of blocking in waitForFinished(), because the server curl may be talking
        // to lives on this same thread and has to answer meanwhile. Curl gives up after 5 seconds,
        // well inside the 15 allowed here.
        waitUntil([&] { return process.state() == QProcess::NotRunning; }, 15000);
        // The exit code comes first, then the status as text; curl writes "000" where no HTTP
        // answer came.
        return {process.exitCode(), process.readAllStandardOutput()};
    }
};

// Answers every connection with its name and counts them.
struct NamedServer {
    QTcpServer server;
    QByteArray name;
    int accepted = 0;
    // Accepted sockets are also children of the server. Being declared after it, this vector is
    // destroyed first and its sockets leave their parent in time; the other way round they would
    // be deleted twice.
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    // Port 0 lets the system choose, and port() tells the choice. A failed listen is not reported
    // here, so the caller has to look at server.isListening().
    NamedServer(const QHostAddress &address, QByteArray n) : name(std::move(n)) {
        server.listen(address, 0);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *s = server.nextPendingConnection()) {
                // Counted on accepting, before a byte is read, so even a connection that was
                // dialled and dropped leaves a trace.
                ++accepted;
                sockets.emplace_back(s);
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    if (!s->readAll().contains("\r\n\r\n"))
                        return;
                    s->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(name.size()) +
                             "\r\nConnection: close\r\n\r\n" + name);
                    // Closes only after the queued answer has been written out.
                    s->disconnectFromHost();
                });
            }
        });
    }
    quint16 port() const { return server.serverPort(); }
};

// A UDP server that counts what reaches it.
struct CountingUdp {
    QUdpSocket socket;
    int received = 0;
    explicit CountingUdp(const QHostAddress &address) {
        socket.bind(address, 0);
        QObject::connect(&socket, &QUdpSocket::readyRead, [this] {
            // One signal can stand for several waiting datagrams, so the queue is emptied each
            // time.
            while (socket.hasPendingDatagrams()) {
                socket.receiveDatagram();
                ++received;
            }
        });
    }
};

// A SOCKS5 UDP association of a client (sockets made in the namespace the
// thread is in); each datagram names its destination in the relay's header.
struct SocksUdpClient {
    // Must stay open as long as datagrams are relayed: a SOCKS5 association ends with the TCP
    // connection that asked for it.
    QTcpSocket control;
    QUdpSocket udp;
    QHostAddress relay;
    quint16 relayPort = 0;
    // Binds the UDP socket first, as its port goes into the request, then agrees on a method, asks
    // for the association and keeps the relay's address for send(). False at the first step that
    // fails or takes over three seconds.
    bool associate(const QHostAddress &proxy, quint16 port) {
        if (!udp.bind(QHostAddress::AnyIPv4, 0))
            return false;
        control.connectToHost(proxy, port);
        if (!control.waitForConnected(3000))
            return false;
        // Version 5, offering one method: no authentication. The length is given because the zero
        // byte would otherwise end the string.
        control.write(QByteArray("\x05\x01\x00", 3));
        if (!readAtLeast(2) || control.read(2) != QByteArray("\x05\x00", 2))
            return false;
        // The client's own port, so the relay takes datagrams from it only.
        QByteArray ask("\x05\x03\x00\x01\x00\x00\x00\x00", 8);
        // The port goes high byte first: 40000 is 0x9C40 and is sent as 9C 40.
        ask.append(char(udp.localPort() >> 8)).append(char(udp.localPort() & 0xff));
        control.write(ask);
        // Ten bytes are a whole reply with an IPv4 address: four of header, four of address, two
        // of port.
        if (!readAtLeast(10))
            return false;
        const QByteArray reply = control.read(10);
        // Byte 1 is the result, 0 for success, and byte 3 the address type. Only type 1, IPv4, has
        // the layout decoded below.
        if (reply[1] != 0 || reply[3] != 1)
            return false;
        const auto *b = reinterpret_cast<const quint8 *>(reply.constData());
        relay = QHostAddress(quint32(b[4]) << 24 | quint32(b[5]) << 16 | quint32(b[6]) << 8 | b[7]);
        relayPort = quint16(b[8] << 8 | b[9]);
        return true;
    }
    void send(const QHostAddress &to, quint16 port, const QByteArray &payload) {
        QByteArray datagram("\x00\x00\x00\x01", 4);
        const quint32 ip = to.toIPv4Address();
        for (int shift : {24, 16, 8, 0})
            datagram.append(char((ip >> shift) & 0xff));
        datagram.append(char(port >> 8)).append(char(port & 0xff)).append(payload);
        udp.writeDatagram(datagram, relay, relayPort);
    }

private:
    // Waits up to three seconds for that many bytes to be buffered and leaves them there for the
    // caller to read.
    bool readAtLeast(int bytes) {
        return waitUntil(
            [&] {
                control.waitForReadyRead(50);
                return control.bytesAvailable() >= bytes;
            },
            3000);
    }
};

} // namespace

TEST(ControllerLanPeer, AClientOfAnotherMachineReachesNothingOfThisOneThroughTheMixedPort) {
    if (geteuid() != 0)
        GTEST_SKIP() << "network namespaces need root";
    if (QStandardPaths::findExecutable("ip").isEmpty() || QStandardPaths::findExecutable("curl").isEmpty())
        GTEST_SKIP() << "ip and curl are needed";
    // Declared before the core and the servers, so it is destroyed after them, also when an
    // assertion ends the test early.
    LanWorld world;
    const QString failed = world.setUp();
    ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();

    // A server on the other machine, and this machine's loopback-only one.
    ASSERT_TRUE(world.enter(world.lan));
    // Created while the thread is in "lan", this server stays on the other machine after the
    // thread moves on to "pc".
    NamedServer remote(QHostAddress(QString::fromLatin1(LanWorld::lanAddress)), "remote");
    ASSERT_TRUE(world.enter(world.pc));
    NamedServer local(QHostAddress::LocalHost, "local");
    NamedServer local6(QHostAddress::LocalHostIPv6, "local6");
    NamedServer everywhere(QHostAddress::Any, "everywhere");
    ASSERT_TRUE(remote.server.isListening() && local.server.isListening() && everywhere.server.isListening());

    QTemporaryDir work;
    CoreDriver core;
    // Started while the thread is in "pc", which the core's process inherits.
    ASSERT_TRUE(core.start(binDir() + "/KerravoCore"));
    const QString home = work.filePath("home");
    ASSERT_TRUE(QDir().mkpath(home));
    // A call that times out gives nullopt, which equals no JSON value, so the comparisons below
    // fail instead of hanging.
    auto call = [&](const char *method, json data = nullptr) {
        return runTask(core.call(method, std::move(data)), 11000).value_or(std::nullopt);
    };
    ASSERT_EQ(call("initClash", text({{"home-dir", home.toStdString()}, {"version", 10}})), json(true));
    call("startLog");
    // The controller listens on loopback only, so from the LAN the proxy is the one way to it. The
    // single rule sends everything out directly, so no rule can be what refuses a request.
    const json config{{"mixed-port", 0},
                      {"allow-lan", true},
                      {"bind-address", "*"},
                      {"log-level", "info"},
                      {"external-controller", "127.0.0.1:0"},
                      {"secret", secret},
                      {"rules", {"MATCH,DIRECT"}}};
    ASSERT_TRUE(writeFile(home + "/config.json", QByteArray::fromStdString(config.dump())));
    ASSERT_EQ(call("setupConfig", text({{"selected-map", json::object()}, {"test-url", ""}})), json(""));
    ASSERT_EQ(call("startListener"), json(true));
    quint16 mixed = 0, api = 0;
    ASSERT_TRUE(waitUntil([&] {
        for (const auto &[type, data] : core.events) {
            // Both ports were chosen by the system and are known only from the log. What follows
            // the last colon is the port: "at *:41234" gives 41234. Text that is no number gives 0
            // and the wait goes on.
            const QString line = QString::fromStdString(data.is_object() ? data.value("Payload", "") : "");
            if (line.startsWith(QLatin1String("mixed port listening at ")))
                mixed = quint16(line.section(QLatin1Char(':'), -1).toUInt());
            if (line.startsWith(QLatin1String("external controller listening at ")))
                api = quint16(line.section(QLatin1Char(':'), -1).toUInt());
        }
        return mixed != 0 && api != 0;
    }));

    const QString proxy = QStringLiteral("http://%1:%2").arg(LanWorld::pcAddress).arg(mixed);
    const QString socks = QStringLiteral("socks5h://%1:%2").arg(LanWorld::pcAddress).arg(mixed);
    // The right secret goes along, so a controller that was reached would answer 200 and not hide
    // behind a 401.
    const QStringList auth{"-H", bearer()};
    // Each way a client of the LAN could name this machine, through each way
    // the mixed port carries a request.
    const struct {
        const char *what;
        // Curl's -p makes it open a CONNECT tunnel even for plain http, where it would otherwise
        // send the proxy the full URL. With socks5h the proxy, not curl, resolves the host name.
        QStringList args;
    } refused[] = {
        {"the controller on loopback",
         auth + QStringList{"-x", proxy, QStringLiteral("http://127.0.0.1:%1/configs").arg(api)}},
        {"the controller by name",
         auth + QStringList{"-x", proxy, QStringLiteral("http://localhost:%1/configs").arg(api)}},
        {"the controller through a tunnel",
         auth + QStringList{"-p", "-x", proxy, QStringLiteral("http://127.0.0.1:%1/configs").arg(api)}},
        {"the controller through socks",
         auth + QStringList{"-x", socks, QStringLiteral("http://127.0.0.1:%1/configs").arg(api)}},
        {"a loopback service", {"-x", proxy, QStringLiteral("http://127.0.0.2:%1/").arg(local.port())}},
        {"a loopback service on IPv6", {"-x", proxy, QStringLiteral("http://[::1]:%1/").arg(local6.port())}},
        {"the unspecified address",
         {"-x", proxy, QStringLiteral("http://0.0.0.0:%1/").arg(everywhere.port())}},
        {"this machine's LAN address",
         {"-x", proxy, QStringLiteral("http://%1:%2/").arg(LanWorld::pcAddress).arg(everywhere.port())}},
        {"the mapped loopback address",
         {"-x", socks, QStringLiteral("http://[::ffff:127.0.0.1]:%1/").arg(local.port())}},
    };
    for (const auto &c : refused) {
        const auto [exit, code] = world.curlFromLan(c.args);
        // How a refusal looks depends on the way taken, an error status or no answer at all, so
        // only a 200 counts as getting through.
        EXPECT_NE(code, "200") << c.what << " (curl " << exit << ")";
    }
    EXPECT_EQ(local.accepted + local6.accepted + everywhere.accepted, 0) << "a refused stream was dialled";
    // The core's own message shows that this rule was at work, and not merely a network that
    // failed to connect.
    bool said = false;
    for (const auto &[type, data] : core.events)
        said = said || QString::fromStdString(data.is_object() ? data.value("Payload", "") : "")
                           .contains("which clients of other machines do not reach");
    EXPECT_TRUE(said);

    // Datagrams through the SOCKS relay alike: this machine's loopback and
    // own addresses stay out of reach, the other machine is reached.
    ASSERT_TRUE(world.enter(world.lan));
    CountingUdp remoteUdp(QHostAddress(QString::fromLatin1(LanWorld::lanAddress)));
    SocksUdpClient client;
    // The client's sockets are opened inside this call, so it has to run while the thread is in
    // "lan". Later sends then leave from the other machine although the thread is back in "pc".
    const bool associated = client.associate(QHostAddress(QString::fromLatin1(LanWorld::pcAddress)), mixed);
    ASSERT_TRUE(world.enter(world.pc));
    ASSERT_TRUE(associated);
    CountingUdp localUdp(QHostAddress::LocalHost), everywhereUdp(QHostAddress::AnyIPv4);
    // Repeated because UDP may lose a datagram. The permitted one goes last in each round, after
    // both that must be refused.
    for (int i = 0; i < 3; ++i) {
        client.send(QHostAddress::LocalHost, localUdp.socket.localPort(), "to loopback");
        client.send(QHostAddress(QString::fromLatin1(LanWorld::pcAddress)), everywhereUdp.socket.localPort(),
                    "to this machine");
        client.send(QHostAddress(QString::fromLatin1(LanWorld::lanAddress)), remoteUdp.socket.localPort(),
                    "to the other machine");
    }
    EXPECT_TRUE(waitUntil([&] { return remoteUdp.received > 0; }, 5000));
    const auto udpRefusals = [&] {
        int refusals = 0;
        for (const auto &[type, data] : core.events) {
            const QString line = QString::fromStdString(data.is_object() ? data.value("Payload", "") : "");
            // Adds 1 for a matching line and 0 otherwise. The prefix keeps refusals of streams out
            // of the count.
            refusals += line.startsWith(QLatin1String("[UDP] ")) &&
                        line.contains(QLatin1String("which clients of other machines do not reach"));
        }
        return refusals;
    };
    EXPECT_TRUE(waitUntil([&] { return udpRefusals() >= 2; }, 5000)) << udpRefusals();
    // Looked at only after both waits, so a datagram let through by mistake has had time to
    // arrive.
    EXPECT_EQ(localUdp.received + everywhereUdp.received, 0) << "a refused datagram was sent";

    // Other machines are reached as before.
    EXPECT_EQ(world
                  .curlFromLan({"-x", proxy,
                                QStringLiteral("http://%1:%2/").arg(LanWorld::lanAddress).arg(remote.port())})
                  .second,
              "200");
    // Exactly the one request above; none of the refused ones ended up here.
    EXPECT_EQ(remote.accepted, 1);

    // This machine's own clients still reach the controller through the port.
    const Reply own = curl(auth + QStringList{"-x", QStringLiteral("http://127.0.0.1:%1").arg(mixed),
                                              QStringLiteral("http://127.0.0.1:%1/configs").arg(api)});
    // The same URL and secret that were refused to the LAN client: only where the client sits
    // differs.
    EXPECT_EQ(own.status, 200) << own.body.toStdString();
    const Reply ownLocal = curl({"-x", QStringLiteral("http://127.0.0.1:%1").arg(mixed),
                                 QStringLiteral("http://127.0.0.1:%1/").arg(local.port())});
    EXPECT_EQ(ownLocal.body, "local");
}

TEST(ControllerLanPeer, TheControllerIsOpenToTheNetworkOnlyWithLanAccessAndALongSecret) {
    if (geteuid() != 0)
        GTEST_SKIP() << "network namespaces need root";
    if (QStandardPaths::findExecutable("ip").isEmpty() || QStandardPaths::findExecutable("curl").isEmpty())
        GTEST_SKIP() << "ip and curl are needed";
    LanWorld world;
    const QString failed = world.setUp();
    ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
    // Before the core starts, so that its listeners open in "pc", where the LAN side can reach
    // them.
    ASSERT_TRUE(world.enter(world.pc));

    QTemporaryDir work;
    CoreDriver core;
    ASSERT_TRUE(core.start(binDir() + "/KerravoCore"));
    const QString home = work.filePath("home");
    ASSERT_TRUE(QDir().mkpath(home));
    auto call = [&](const char *method, json data = nullptr) {
        return runTask(core.call(method, std::move(data)), 11000).value_or(std::nullopt);
    };
    ASSERT_EQ(call("initClash", text({{"home-dir", home.toStdString()}, {"version", 10}})), json(true));
    call("startLog");
    // Everything logged since the start, not just what is new, so a check for a fresh line has to
    // compare counts or take the last match.
    auto lines = [&] {
        QStringList out;
        for (const auto &[type, data] : core.events)
            out << QString::fromStdString(data.is_object() ? data.value("Payload", "") : "");
        return out;
    };
    const json config{{"mixed-port", 0},    {"log-level", "info"}, {"rules", {"MATCH,DIRECT"}},
                      {"allow-lan", false}, {"bind-address", "*"}, {"external-controller", "0.0.0.0:0"},
                      {"secret", secret}};
    ASSERT_TRUE(writeFile(home + "/config.json", QByteArray::fromStdString(config.dump())));
    ASSERT_EQ(call("setupConfig", text({{"selected-map", json::object()}, {"test-url", ""}})), json(""));
    ASSERT_EQ(call("startListener"), json(true));

    // Each way it stays shut: a line says why, and nothing listens.
    const struct {
        // Only the settings to change; the others stay from the case before. The second to fourth
        // cases depend on allow-lan having been turned off in the first, so the order matters.
        json change;
        const char *why;
    } refused[] = {
        {{{"allow-lan", false}, {"external-controller", "0.0.0.0:0"}},
         "external controller at *:0 is not started: it is not on loopback and allow-lan is off"},
        {{{"external-controller", ":0"}}, "it is not on loopback and allow-lan is off"},
        {{{"external-controller", "[::]:0"}}, "it is not on loopback and allow-lan is off"},
        {{{"external-controller", QStringLiteral("%1:0").arg(LanWorld::pcAddress).toStdString()}},
         "it is not on loopback and allow-lan is off"},
        {{{"allow-lan", true}, {"external-controller", "0.0.0.0:0"}, {"secret", "a"}},
         "external controller at *:0 is not started: its secret is shorter than 16 bytes"},
        {{{"external-controller", "127.0.0.1:0"}, {"secret", "fifteen-bytes!!"}},
         "its secret is shorter than 16 bytes"},
    };
    for (const auto &c : refused) {
        // Several cases share the same reason, so an earlier line could pass for this one's. Only
        // a count that grows proves a new refusal.
        const qsizetype before = lines().filter(QLatin1String(c.why)).size();
        // The update itself succeeds with an empty answer even though the controller stays shut;
        // the refusal shows only in the log.
        ASSERT_EQ(call("updateConfig", text(c.change)), json(""));
        EXPECT_TRUE(waitUntil([&] { return lines().filter(QLatin1String(c.why)).size() > before; }))
            << c.change.dump() << "\n"
            << lines().join('\n').toStdString();
        // Searches the whole log, so a controller that opened in an earlier case is noticed too.
        EXPECT_TRUE(lines().filter(QLatin1String("external controller listening")).isEmpty())
            << c.change.dump();
    }

    // LAN access and a long secret: the other machine reaches it, with that secret only.
    ASSERT_EQ(call("updateConfig",
                   text({{"allow-lan", true}, {"external-controller", "0.0.0.0:0"}, {"secret", secret}})),
              json(""));
    quint16 api = 0;
    ASSERT_TRUE(waitUntil([&] {
        const QStringList said = lines().filter(QLatin1String("external controller listening at *:"));
        api = said.isEmpty() ? 0 : quint16(said.last().section(QLatin1Char(':'), -1).toUInt());
        return api != 0;
    }));
    const QString version = QStringLiteral("http://%1:%2/version").arg(LanWorld::pcAddress).arg(api);
    EXPECT_EQ(world.curlFromLan({"-H", bearer(), version}).second, "200");
    // A 401 means the controller was reached and turned the secret down, unlike the "000" expected
    // once it is closed.
    EXPECT_EQ(world.curlFromLan({"-H", bearer("a"), version}).second, "401");
    // Open to the network, it answers whatever name a dashboard there gives it.
    EXPECT_EQ(world.curlFromLan({"-H", bearer(), "-H", "Host: router.lan.example", version}).second, "200");
    // LAN access turned off closes it.
    ASSERT_EQ(call("updateConfig", text({{"allow-lan", false}})), json(""));
    // Waits for the exact line first; asking sooner could still find the old listener open.
    EXPECT_TRUE(waitUntil([&] { return lines().contains(QStringLiteral("external controller closed")); }));
    EXPECT_EQ(world.curlFromLan({"-H", bearer(), version}).second, "000");
}
