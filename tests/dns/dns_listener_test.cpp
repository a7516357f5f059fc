// The real core's DNS listener: fake-ip over UDP and TCP, its limits per
// client and source, and its answers toward the LAN.

#include "dns_fixture.h"

#include "dataplane/dns_resolver.h"
#include "dataplane/dns_server.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <tuple>

using namespace kerravo;
using namespace kerravo::test;

// Follows a name through the whole fake-ip path: the listener hands out an address from the pool,
// a tunnel is opened to that address through the mixed port, and the core turns it back into the
// name before the rules and the dial. The upstream's count of A queries for site.test tells the
// two stages apart: 0 after the DNS answer, 1 after the connection. All steps share one core, so
// later checks rely on the addresses handed out earlier.
TEST_F(RealCore, FakeIpListenerOverUdpAndTcpRoutesFakeAddressesByTheirNamesAndDropsJunk) {
    ASSERT_FALSE(QStandardPaths::findExecutable("dnsmasq").isEmpty()) << "dnsmasq is not installed";
    Dnsmasq upstream;
    ASSERT_TRUE(upstream.start(
        {{"site.test", "127.0.0.1"}, {"real.test", "127.0.0.1"}, {"blocked.test", "127.0.0.1"}}));
    run({{"mode", "rule"},
         {"hosts", {{"hosted.test", "127.0.0.3"}}},
         {"rules", {"DOMAIN,blocked.test,REJECT", "DOMAIN-SUFFIX,test,DIRECT", "MATCH,REJECT"}},
         {"dns",
          {{"enable", true},
           {"enhanced-mode", "fake-ip"},
           {"fake-ip-range", "198.18.0.1/16"},
           {"fake-ip-filter", {"+.real.test"}},
           {"nameserver", {QStringLiteral("127.0.0.1:%1").arg(upstream.port()).toStdString()}}}}});

    const auto fake = askListener(dnsPort, "site.test", dns::typeA, false);
    ASSERT_TRUE(fake && fake->isResponse());
    EXPECT_EQ(fake->id, 0x4242);
    ASSERT_EQ(fake->addresses().size(), 1u);
    const QHostAddress fakeAddress = fake->addresses().front();
    EXPECT_TRUE(fakeAddress.isInSubnet(QHostAddress("198.18.0.0"), 16))
        << fakeAddress.toString().toStdString();
    EXPECT_NE(fakeAddress, QHostAddress("198.18.0.1"));
    EXPECT_EQ(upstream.queries("A", "site.test"), 0) << "a fake answer asks nobody";
    // Both transports draw on the same pool: the name must keep over TCP the address it got over
    // UDP.
    const auto overTcp = askListener(dnsPort, "site.test", dns::typeA, true);
    ASSERT_TRUE(overTcp);
    EXPECT_EQ(overTcp->addresses(), std::vector<QHostAddress>{fakeAddress});
    // AAAA gets NOERROR without records, since the fake range is IPv4 only. A name error here
    // would tell the client that the name does not exist at all, and it could give up on the A
    // record too.
    const auto v6 = askListener(dnsPort, "site.test", dns::typeAaaa, false);
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->rcode(), 0);
    EXPECT_TRUE(v6->addresses().empty());
    // Filtered names and hosts get their real addresses.
    const auto real = askListener(dnsPort, "www.real.test", dns::typeA, true);
    ASSERT_TRUE(real);
    EXPECT_EQ(real->addresses(), std::vector<QHostAddress>{QHostAddress("127.0.0.1")});
    const auto hosted = askListener(dnsPort, "hosted.test", dns::typeA, false);
    ASSERT_TRUE(hosted);
    EXPECT_EQ(hosted->addresses(), std::vector<QHostAddress>{QHostAddress("127.0.0.3")});

    // A client that connects to the fake address reaches the name: the DOMAIN
    // rules see it and the direct stream goes to its real address.
    const QByteArray page =
        *runTask(getViaTunnel(mixedPort, true, fakeAddress.toString(), origin.port(), "/through-fake"));
    EXPECT_EQ(body(page), "hello /through-fake");
    // The one query comes from the dial: the direct stream needs the real address, which the fake
    // answer never looked up.
    EXPECT_EQ(upstream.queries("A", "site.test"), 1);
    // A name the rules reject still gets a fake address. The rule is applied only when a
    // connection to that address arrives.
    const auto blocked = askListener(dnsPort, "blocked.test", dns::typeA, false);
    ASSERT_TRUE(blocked && !blocked->addresses().empty());
    EXPECT_EQ(body(*runTask(getViaTunnel(mixedPort, true, blocked->addresses().front().toString(),
                                         origin.port(), "/blocked"))),
              "");
    // An empty body could also come from a reply that failed on its way; the origin's list of
    // paths shows that the request never got there.
    EXPECT_FALSE(origin.paths().contains("/blocked"));
    // A fake address no name holds is refused, not dialled.
    EXPECT_EQ(body(*runTask(getViaTunnel(mixedPort, true, "198.18.200.200", origin.port(), "/nobody"))), "");
    EXPECT_TRUE(
        waitUntil([&] { return logsWith("198.18.200.200 is a fake address no name holds now") == 1; }));

    // Junk and oversized datagrams are dropped and counted; the listener goes on.
    QUdpSocket junk;
    // The length is given because the literal starts with a zero byte, at which a plain C string
    // would end. Two bytes and the seven letters make 9, less than the 12 bytes of a DNS header.
    junk.writeDatagram(QByteArray("\x00\x01garbage", 9), QHostAddress::LocalHost, dnsPort);
    junk.writeDatagram(QByteArray(5000, 'x'), QHostAddress::LocalHost, dnsPort);
    EXPECT_TRUE(waitUntil([&] { return logsWith("dns: dropped a malformed query from 127.0.0.1:") == 1; }));
    EXPECT_TRUE(waitUntil([&] { return logsWith("dns: dropped an oversized query (5000 bytes)") == 1; }));
    // Both kinds of junk share one counter, so the second drop reports 2 whatever its reason.
    EXPECT_EQ(logsWith("(2 dropped so far)"), 1);
    const auto after = askListener(dnsPort, "site.test", dns::typeA, false);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->addresses(), std::vector<QHostAddress>{fakeAddress});
}

// With no nameserver configured, fake-ip can still answer, because A queries are served from the
// pool. That leaves only the connection handling under test: the cap for one source, then the idle
// limit, then the return of freed places.
TEST_F(RealCore, TcpClientsAreCappedPerSourceAndIdleOnesClosed) {
    run({{"mode", "direct"},
         {"dns", {{"enable", true}, {"enhanced-mode", "fake-ip"}, {"nameserver", json::array()}}}});
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int i = 0; i < corepeer::DnsServer::maxTcpPerSource; ++i) {
        held.push_back(std::make_unique<QTcpSocket>());
        held.back()->connectToHost(QHostAddress::LocalHost, dnsPort);
        ASSERT_TRUE(held.back()->waitForConnected(3000));
    }
    // One more from the same source is closed at once; the held ones still answer.
    QTcpSocket extra;
    extra.connectToHost(QHostAddress::LocalHost, dnsPort);
    // The result is not checked: the kernel may complete the handshake before the core closes the
    // socket, or the close may come first. Either way the socket ends up unconnected, which the
    // next line waits for.
    extra.waitForConnected(3000);
    EXPECT_TRUE(waitUntil([&] { return extra.state() == QAbstractSocket::UnconnectedState; }, 3000));
    const QByteArray query = dns::buildQuery(7, "x.test", dns::typeA);
    QByteArray framed;
    // DNS over TCP puts a two-byte length before each message, high byte first. A query for x.test
    // is far shorter than 256 bytes, so the high byte is zero.
    framed.append(char(0));
    framed.append(char(query.size()));
    held.front()->write(framed + query);
    // More than 2 bytes means that something beyond the length prefix has arrived.
    EXPECT_TRUE(waitUntil([&] { return held.front()->bytesAvailable() > 2; }, 5000));
    // Silent ones are closed after the idle limit.
    EXPECT_TRUE(waitUntil([&] { return held.back()->state() == QAbstractSocket::UnconnectedState; },
                          corepeer::DnsServer::tcpIdleMs + 3000));
    // Drops the sockets still open on this side, so that their places are free for the TCP query
    // below.
    held.clear();
    EXPECT_TRUE(askListener(dnsPort, "y.test", dns::typeA, true));
}

TEST_F(RealCore, NewNamesFromOneClientAreRateLimitedAndNoneTakesAnotherNamesAddress) {
    run({{"mode", "direct"},
         {"dns", {{"enable", true}, {"enhanced-mode", "fake-ip"}, {"nameserver", json::array()}}}});
    // Asked before the flood, so that this name holds an address when the client's allowance runs
    // out.
    const auto victim = askListener(dnsPort, "bank.test", dns::typeA, false);
    ASSERT_TRUE(victim && victim->addresses().size() == 1);
    // Many new names at once from one client: a burst gets addresses, the
    // rest is refused; the victim's address stays its own.
    QUdpSocket socket;
    // One socket sends the whole flood, so all answers come back to one port and can be counted
    // together.
    ASSERT_TRUE(socket.bind(QHostAddress::LocalHost, 0));
    const int sent = 600;
    int given = 0, refused = 0;
    // In steps the sockets' buffers hold, each answered before the next.
    for (int i = 0; i < sent;) {
        // The inner loop moves the outer loop's counter, which has no step of its own: 600 queries
        // go out in 12 rounds of 50. After the first round i is 50, and the wait below runs until
        // 50 answers are counted.
        for (const int end = i + 50; i < end; ++i)
            socket.writeDatagram(
                dns::buildQuery(quint16(i), QStringLiteral("n%1.flood.test").arg(i), dns::typeA),
                QHostAddress::LocalHost, dnsPort);
        waitUntil(
            [&] {
                // Takes everything that is pending on each poll. An answer that cannot be parsed,
                // or that has neither an address nor REFUSED, is counted in neither sum and so
                // shows up in the total below.
                while (socket.hasPendingDatagrams()) {
                    QByteArray datagram(int(socket.pendingDatagramSize()), Qt::Uninitialized);
                    socket.readDatagram(datagram.data(), datagram.size());
                    const auto answer = dns::Message::parse(datagram);
                    if (answer && answer->rcode() == dns::rcodeRefused)
                        ++refused;
                    else if (answer && !answer->addresses().empty())
                        ++given;
                }
                return given + refused >= i;
            },
            5000);
    }
    EXPECT_EQ(given + refused, sent);
    // One less than the burst, because bank.test was a new name from the same client and used part
    // of the allowance.
    EXPECT_GE(given, int(corepeer::DnsResolver::newNamesBurst) - 1);
    // The bound is 400 of 600. It leaves room for allowance that grows back while the rounds run.
    EXPECT_LT(given, sent / 2 + 100);
    EXPECT_GT(refused, 0);
    // Many refusals, one log line: a flooding client must not flood the log as well.
    EXPECT_EQ(waitForLog("asks for new names faster than fake addresses are given"), 1);
    const auto again = askListener(dnsPort, "bank.test", dns::typeA, false);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->addresses(), victim->addresses()) << "a name already held is never refused";
}

// Runs in a network namespace of its own (the test starts itself again
// there), where this machine also has a LAN address, 10.77.0.1.
TEST_F(RealCore, TowardTheLanOnlyWithLanAccessEachSourceRateLimitedAndAnswersCut) {
    const QString lanAddress = QStringLiteral("10.77.0.1");
    // The variable marks the inner run. Without it the test only builds the namespace, starts its
    // own program there and judges the result; with it the real checks below run.
    if (qEnvironmentVariableIsEmpty("KERRAVO_DNS_LAN_NAMESPACE")) {
        ASSERT_TRUE(havePrograms({"unshare", "ip", "dnsmasq"}));
        QProcess inner;
        inner.setProcessChannelMode(QProcess::MergedChannels);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("KERRAVO_DNS_LAN_NAMESPACE", "1");
        inner.setProcessEnvironment(env);
        // The program's path follows the script, so sh sees it as $0. Because of exec the test
        // replaces the shell, and its exit code becomes that of the process. A new namespace
        // starts with loopback down, hence the first command.
        inner.start("unshare", {"--net", "--", "sh", "-c",
                                "ip link set lo up && ip link add kvlan0 type veth peer name kvlan1 && "
                                "ip addr add 10.77.0.1/24 dev kvlan0 && ip link set kvlan0 up && "
                                "ip link set kvlan1 up && "
                                "exec \"$0\" --gtest_filter=RealCore.TowardTheLan*",
                                QCoreApplication::applicationFilePath()});
        ASSERT_TRUE(waitUntil([&] { return inner.state() == QProcess::NotRunning; }, 120000));
        const QString output = QString::fromUtf8(inner.readAll());
        EXPECT_EQ(inner.exitCode(), 0) << output.toStdString();
        // The exit code is not enough: a filter that matches no test also ends with 0. This line
        // proves that one test really ran.
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
        return;
    }
    ServFailServer failing;
    ZoneServer zone;
    ASSERT_TRUE(zone.start(failing.port()));
    const auto config = [&](bool allowLan) {
        return json{{"mode", "direct"},
                    {"allow-lan", allowLan},
                    {"dns",
                     {{"enable", true},
                      {"enhanced-mode", "normal"},
                      {"listen", "0.0.0.0:0"},
                      {"nameserver", {QStringLiteral("127.0.0.1:%1").arg(zone.port()).toStdString()}}}}};
    };
    // One datagram from the LAN address; the answer, if any comes.
    const auto fromLan = [&](const QByteArray &query, int waitMs = 3000) -> std::optional<QByteArray> {
        QUdpSocket socket;
        if (!socket.bind(QHostAddress(lanAddress), 0))
            return std::nullopt;
        socket.writeDatagram(query, QHostAddress(lanAddress), dnsPort);
        if (!waitUntil([&] { return socket.hasPendingDatagrams(); }, waitMs))
            return std::nullopt;
        QByteArray datagram(int(socket.pendingDatagramSize()), Qt::Uninitialized);
        socket.readDatagram(datagram.data(), datagram.size());
        return datagram;
    };
    {
        // Lives in a block of its own, so this core ends before the next one starts with the same
        // home.
        CoreDriver closed;
        run(config(false), &closed);
        EXPECT_EQ(closed.portFromLog("dns listening at 127.0.0.1:"), dnsPort);
        EXPECT_FALSE(fromLan(dns::buildQuery(1, "a.lab", dns::typeA), 1500)) << "no LAN access: no answer";
    }
    CoreDriver open;
    run(config(true), &open);
    ASSERT_EQ(open.portFromLog("dns listening at 0.0.0.0:"), dnsPort);
    const auto a = fromLan(dns::buildQuery(2, "a.lab", dns::typeA));
    ASSERT_TRUE(a);
    EXPECT_EQ(dns::Message::parse(*a)->addresses(), std::vector<QHostAddress>{QHostAddress("10.0.0.1")});
    // No amplification: answers cut to 512 bytes (or the EDNS size, at most
    // 1232) with TC, and ANY answered with one small record.
    struct Cut {
        // The rows work in pairs: big.lab does not fit 512 bytes but fits 1232 once the query
        // carries EDNS, while huge.lab is cut even then. The ANY answer must be small by itself,
        // without TC, which would send the client on to TCP.
        const char *name;
        quint16 type;
        bool edns;
        int limit;
        bool truncated;
    } cuts[] = {{"big.lab", dns::typeTxt, false, 512, true},
                {"huge.lab", dns::typeTxt, true, 1232, true},
                {"big.lab", dns::typeTxt, true, 1232, false},
                {"a.lab", dns::typeAny, false, 100, false}};
    for (const Cut &c : cuts) {
        const auto got = fromLan(dns::buildQuery(3, c.name, c.type, c.edns));
        ASSERT_TRUE(got) << c.name;
        EXPECT_LE(got->size(), c.limit) << c.name;
        const auto parsed = dns::Message::parse(*got);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->truncated(), c.truncated) << c.name;
    }
    // A source sending fast gets a burst answered, then is dropped; this
    // machine's own clients are not held to it.
    QUdpSocket flood;
    ASSERT_TRUE(flood.bind(QHostAddress(lanAddress), 0));
    const int sent = 1000;
    const QByteArray query = dns::buildQuery(4, "a.lab", dns::typeA);
    int answered = 0;
    // Counts and discards what has arrived; reading with size 0 drops the datagram. It returns
    // false on purpose, so waitUntil polls for its whole limit: 20 ms between rounds as pacing,
    // 1500 ms at the end for late answers.
    const auto drain = [&] {
        while (flood.hasPendingDatagrams()) {
            flood.readDatagram(nullptr, 0);
            ++answered;
        }
        return false;
    };
    for (int i = 0; i < sent; i += 50) {
        for (int j = 0; j < 50; ++j)
            flood.writeDatagram(query, QHostAddress(lanAddress), dnsPort);
        waitUntil(drain, 20);
    }
    waitUntil(drain, 1500);
    // Only half the burst is demanded, as the queries above came from the same address and UDP may
    // lose some.
    EXPECT_GE(answered, int(corepeer::DnsServer::queriesBurst) / 2);
    EXPECT_LT(answered, sent / 2);
    // The fixture's logsWith reads its own core, which this test never starts, so the events of
    // this driver are searched directly.
    EXPECT_TRUE(waitUntil([&] {
        for (const auto &[type, data] : open.events)
            if (QString::fromStdString(data.value("Payload", "")).contains("sends more queries than it may"))
                return true;
        return false;
    }));
    EXPECT_TRUE(askListener(dnsPort, "a.lab", dns::typeA, false)) << "loopback is answered meanwhile";
}
