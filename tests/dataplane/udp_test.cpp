// UDP on the mixed port: SOCKS5 UDP ASSOCIATE, routed by the rules, with the
// association's sender check, its end with the control connection, and the
// flows' idle time on the manual clock.

#include "plane_fixture.h"
#include "udp_peers.h"

#include "dataplane/socks_udp_relay.h"
#include "dataplane/tun_udp.h"
#include "dataplane/udp_flows.h"

using namespace kerravo;
using namespace kerravo::test;
using json = nlohmann::json;

namespace {
struct UdpPlane : PlaneFixture {
    UdpEcho echo, rejected;
    void SetUp() override {
        ASSERT_TRUE(echo.isBound() && rejected.isBound());
        apply({{"mode", "rule"},
               {"rules", {"DST-PORT," + std::to_string(rejected.port()) + ",REJECT", "MATCH,DIRECT"}}});
        ASSERT_TRUE(plane->startListener());
    }
};
} // namespace

TEST_F(UdpPlane, AnAssociationCarriesDatagramsToAddressesAndNamesByTheRules) {
    SocksUdpClient client;
    ASSERT_EQ(client.associate(port), 0);
    EXPECT_EQ(client.relay, QHostAddress::LocalHost) << "the relay is on the address the client reached";
    ASSERT_NE(client.relayPort, 0);
    struct Case {
        const char *host;
        QByteArray payload;
    };
    for (const Case &c : {Case{"127.0.0.1", "to an address"}, Case{"localhost", "to a name"},
                          Case{"127.0.0.1", QByteArray(1400, 'b')}}) {
        SCOPED_TRACE(c.host);
        ASSERT_TRUE(client.send(c.host, echo.port(), c.payload));
        const auto answer = client.receive();
        ASSERT_TRUE(answer);
        // The answer comes back as from the destination the client named.
        EXPECT_EQ(answer->host, c.host);
        EXPECT_EQ(answer->port, echo.port());
        EXPECT_EQ(answer->payload, "echo " + c.payload);
    }
    // One flow per destination: the name and the address are two, the
    // second datagram to the address went the first one's way.
    EXPECT_EQ(logsContaining("using DIRECT"), 2);
    EXPECT_EQ(logsContaining(QStringLiteral(" --> localhost:%1 match MATCH() using DIRECT").arg(echo.port())),
              1);

    // A rule's REJECT: nothing reaches that server, the log says so.
    ASSERT_TRUE(client.send("127.0.0.1", rejected.port(), "rejected"));
    EXPECT_FALSE(client.receive(300));
    EXPECT_TRUE(rejected.senders.isEmpty());
    EXPECT_EQ(
        logsContaining(QStringLiteral(":%1 match DST-PORT(%1) rejected by REJECT").arg(rejected.port())), 1);
    EXPECT_GT(plane->totalTraffic(false)["up"].get<qint64>(), 1400);
}

TEST_F(UdpPlane, OnlyTheAssociationsClientIsRelayedAndItEndsWithItsControlConnection) {
    SocksUdpClient client;
    ASSERT_EQ(client.associate(port, true), 0);
    // Another socket of this machine, from another port than the one named,
    // and a fragment, and headers that are cut short: all dropped.
    QUdpSocket stranger;
    ASSERT_TRUE(stranger.bind(QHostAddress::LocalHost, 0));
    stranger.writeDatagram(SocksUdpClient::datagram("127.0.0.1", echo.port(), "stranger"), client.relay,
                           client.relayPort);
    ASSERT_TRUE(client.send("127.0.0.1", echo.port(), "fragment", 1));
    for (const QByteArray &cut :
         {QByteArray("\x00\x00\x00\x01\x7f\x00", 6), QByteArray("\x00\x00\x00\x03\x00", 5),
          QByteArray("\x00\x00\x00\x09", 4), QByteArray("\x00\x00\x00\x01\x7f\x00\x00\x01\x00\x00", 10)})
        client.udp.writeDatagram(cut, client.relay, client.relayPort);
    ASSERT_TRUE(client.send("127.0.0.1", echo.port(), "mine"));
    const auto answer = client.receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->payload, "echo mine");
    EXPECT_EQ(echo.senders.size(), 1);
    EXPECT_FALSE(client.receive(200));

    // The client closes its control connection: the relay is gone with it.
    client.control.disconnectFromHost();
    // Its port is free again once the relay is gone.
    ASSERT_TRUE(waitUntil([&] {
        QUdpSocket probe;
        return probe.bind(client.relay, client.relayPort);
    }));
    EXPECT_EQ(echo.senders.size(), 1);
}

TEST_F(UdpPlane, AFlowIdlePastItsTimeEndsAndTheNextDatagramIsRoutedAgain) {
    SocksUdpClient client;
    ASSERT_EQ(client.associate(port), 0);
    const QString opened = QStringLiteral("127.0.0.1:%1 match MATCH() using DIRECT").arg(echo.port());
    const auto exchange = [&](const QByteArray &payload) {
        EXPECT_TRUE(client.send("127.0.0.1", echo.port(), payload));
        const auto answer = client.receive();
        return answer ? answer->payload : QByteArray();
    };
    EXPECT_EQ(exchange("one"), "echo one");
    // Datagrams and answers keep it open past the time limit as a whole.
    for (int i = 0; i < 3; ++i) {
        time.clock.advance(corepeer::UdpFlows::idleLimit / 2);
        EXPECT_EQ(exchange("again"), "echo again");
    }
    EXPECT_EQ(logsContaining(opened), 1);
    EXPECT_EQ(echo.senders.size(), 4);
    // Its socket to the destination stays the same while the flow lasts.
    EXPECT_EQ(QSet<quint16>({echo.senders[0].second, echo.senders[3].second}).size(), 1);

    time.clock.advance(corepeer::UdpFlows::idleLimit + std::chrono::seconds(10));
    ASSERT_TRUE(waitUntil([&] { return logsContaining("without a datagram") == 1; }));
    EXPECT_EQ(exchange("later"), "echo later");
    EXPECT_EQ(logsContaining(opened), 2);
    EXPECT_NE(echo.senders[4].second, echo.senders[0].second) << "a new flow, a new socket";
}

// What the device carries: IPv4 and IPv6 UDP packets read back as they were
// written, checksums a receiver checks; anything else is not a datagram.
TEST(TunDatagram, ReadsAndWritesIPv4AndIPv6PacketsWithRightChecksums) {
    using corepeer::TunDatagram;
    for (const char *family : {"4", "6"}) {
        SCOPED_TRACE(family);
        TunDatagram d;
        const bool v6 = family[0] == '6';
        d.source = QHostAddress(v6 ? "fd01::1" : "172.19.0.1");
        d.destination = QHostAddress(v6 ? "fd02::2" : "10.0.0.2");
        d.sourcePort = 40000;
        d.port = 9999;
        d.payload = "odd length";
        const QByteArray packet = d.packet();
        const auto back =
            TunDatagram::parse(reinterpret_cast<const quint8 *>(packet.constData()), int(packet.size()));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->source, d.source);
        EXPECT_EQ(back->destination, d.destination);
        EXPECT_EQ(back->sourcePort, 40000);
        EXPECT_EQ(back->port, 9999);
        EXPECT_EQ(back->payload, d.payload);
        // The one's complement sum over the pseudo-header and the datagram is all ones.
        const int header = v6 ? 40 : 20;
        const auto *p = reinterpret_cast<const quint8 *>(packet.constData());
        quint32 sum = 0;
        const auto add = [&](const quint8 *from, int n) {
            for (int i = 0; i < n; i += 2)
                sum += quint32(from[i]) << 8 | (i + 1 < n ? from[i + 1] : 0);
        };
        add(p + (v6 ? 8 : 12), v6 ? 32 : 8);
        sum += 17 + quint32(packet.size() - header);
        add(p + header, int(packet.size()) - header);
        while (sum >> 16)
            sum = (sum & 0xffff) + (sum >> 16);
        EXPECT_EQ(sum, 0xffffu);
        if (!v6) {
            quint32 ip = 0;
            for (int i = 0; i < 20; i += 2)
                ip += quint32(p[i]) << 8 | p[i + 1];
            while (ip >> 16)
                ip = (ip & 0xffff) + (ip >> 16);
            EXPECT_EQ(ip, 0xffffu);
        }
        // Cut short, a length past the end, another protocol: not datagrams.
        QByteArray cut = packet.left(packet.size() - 1);
        EXPECT_FALSE(TunDatagram::parse(reinterpret_cast<const quint8 *>(cut.constData()), int(cut.size())));
        QByteArray tcp = packet;
        tcp[v6 ? 6 : 9] = 6;
        EXPECT_FALSE(TunDatagram::parse(reinterpret_cast<const quint8 *>(tcp.constData()), int(tcp.size())));
        QByteArray longer = packet;
        longer[header + 4] = char(0x7f);
        EXPECT_FALSE(
            TunDatagram::parse(reinterpret_cast<const quint8 *>(longer.constData()), int(longer.size())));
    }
}
