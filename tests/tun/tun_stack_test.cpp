// The TUN stack in this process, fed packets through a datagram socket pair
// that stands for the device (no rights needed): streams rewritten both ways
// with correct checksums, hijacked DNS answered from the queried address, and
// hostile packets dropped and counted without stopping the stack.

#include "dataplane/tun_stack.h"

#include "support/run_task.h"

#include <QtEndian>

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

using namespace kerravo;
using corepeer::TunStack;

namespace {

quint32 ip(const char *text) {
    return QHostAddress(QString::fromLatin1(text)).toIPv4Address();
}

quint32 sum16(const QByteArray &bytes, int from, int length, quint32 acc = 0) {
    const auto *p = reinterpret_cast<const quint8 *>(bytes.constData()) + from;
    for (int i = 0; i + 1 < length; i += 2)
        acc += qFromBigEndian<quint16>(p + i);
    if (length & 1)
        acc += quint32(p[length - 1]) << 8;
    return acc;
}
quint16 fold(quint32 acc) {
    while (acc >> 16)
        acc = (acc & 0xffff) + (acc >> 16);
    return static_cast<quint16>(~acc & 0xffff);
}
// The transport checksum over the pseudo header; 0 when `packet`'s is right.
quint16 transportSum(const QByteArray &packet) {
    const int header = (quint8(packet[0]) & 0x0f) * 4;
    const int length = packet.size() - header;
    quint32 acc = sum16(packet, 12, 8);
    acc += quint8(packet[9]) + length;
    return fold(sum16(packet, header, length, acc));
}

quint16 at16(const QByteArray &p, int i) {
    return qFromBigEndian<quint16>(reinterpret_cast<const quint8 *>(p.constData()) + i);
}
quint32 at32(const QByteArray &p, int i) {
    return qFromBigEndian<quint32>(reinterpret_cast<const quint8 *>(p.constData()) + i);
}

// An IPv4 packet with a correct header checksum around `transport`; the
// transport checksum (at `sumAt` within it) is filled in.
QByteArray ipPacket(quint8 protocol, quint32 from, quint32 to, QByteArray transport, int sumAt) {
    QByteArray p(20, '\0');
    p[0] = char(0x45);
    qToBigEndian<quint16>(quint16(20 + transport.size()), p.data() + 2);
    p[6] = char(0x40); // don't fragment
    p[8] = char(64);
    p[9] = char(protocol);
    qToBigEndian<quint32>(from, p.data() + 12);
    qToBigEndian<quint32>(to, p.data() + 16);
    qToBigEndian<quint16>(fold(sum16(p, 0, 20)), p.data() + 10);
    p += transport;
    const quint16 sum = transportSum(p);
    qToBigEndian<quint16>(sum, p.data() + 20 + sumAt);
    return p;
}

QByteArray tcpSegment(quint16 from, quint16 to, quint32 seq, quint32 ack, quint8 flags,
                      QByteArray data = {}) {
    QByteArray t(20, '\0');
    qToBigEndian<quint16>(from, t.data());
    qToBigEndian<quint16>(to, t.data() + 2);
    qToBigEndian<quint32>(seq, t.data() + 4);
    qToBigEndian<quint32>(ack, t.data() + 8);
    t[12] = char(5 << 4);
    t[13] = char(flags);
    qToBigEndian<quint16>(65535, t.data() + 14);
    return t + data;
}

QByteArray udpDatagram(quint16 from, quint16 to, QByteArray data) {
    QByteArray u(8, '\0');
    qToBigEndian<quint16>(from, u.data());
    qToBigEndian<quint16>(to, u.data() + 2);
    qToBigEndian<quint16>(quint16(8 + data.size()), u.data() + 4);
    return u + data;
}

constexpr quint8 syn = 0x02, ack = 0x10, psh = 0x08;

struct Stack : ::testing::Test {
    int device[2] = {-1, -1};
    std::unique_ptr<TunStack> stack;
    std::mutex mutex;
    std::vector<std::pair<int, TunStack::Flow>> flows;
    std::vector<std::pair<QByteArray, QString>> queries;
    std::vector<std::function<void(QByteArray)>> replies;

    void SetUp() override { ASSERT_NO_FATAL_FAILURE(startStack()); }
    // A stack on a fresh device (the one before, if any, gone first).
    void startStack() {
        stack.reset();
        for (int &fd : device)
            if (fd >= 0)
                ::close(std::exchange(fd, -1));
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, device), 0);
        TunStack::Options options;
        TunStack::Hijack any;
        ASSERT_TRUE(TunStack::parseHijack(QStringLiteral("udp://any:53"), any));
        options.dnsHijack.push_back(any);
        stack = std::make_unique<TunStack>(
            device[1], options,
            [this](int fd, const TunStack::Flow &flow) {
                const std::lock_guard lock(mutex);
                flows.emplace_back(fd, flow);
            },
            [this](QByteArray query, const QString &from, std::function<void(QByteArray)> reply) {
                const std::lock_guard lock(mutex);
                queries.emplace_back(query, from);
                replies.push_back(std::move(reply));
            },
            [](const QString &, const QString &) {});
        ASSERT_EQ(stack->start().toStdString(), "");
    }
    void TearDown() override {
        stack.reset();
        for (const auto &[fd, flow] : flows)
            ::close(fd);
        ::close(device[0]);
        ::close(device[1]);
    }
    void send(const QByteArray &packet) {
        ASSERT_EQ(::write(device[0], packet.constData(), packet.size()), packet.size());
    }
    // The next packet the stack writes to the device.
    std::optional<QByteArray> next(int limitMs = 3000) {
        pollfd p{device[0], POLLIN, 0};
        if (poll(&p, 1, limitMs) <= 0)
            return std::nullopt;
        QByteArray packet(65536, '\0');
        const ssize_t n = ::read(device[0], packet.data(), packet.size());
        if (n <= 0)
            return std::nullopt;
        packet.resize(n);
        return packet;
    }
    template <typename T> T locked(const std::function<T()> &f) {
        const std::lock_guard lock(mutex);
        return f();
    }
};

} // namespace

TEST(TunHijack, ReadsTheEntriesItCarries) {
    struct Case {
        const char *text;
        bool carried;
        const char *address; // empty: any
        quint16 port;
    };
    for (const Case &c :
         {Case{"any:53", true, "", 53}, Case{"udp://any:5353", true, "", 5353},
          Case{"0.0.0.0:53", true, "", 53}, Case{"198.18.0.2:53", true, "198.18.0.2", 53},
          Case{"tcp://any:53", false, "", 0}, Case{"[::1]:53", false, "", 0}, Case{"any", false, "", 0},
          Case{"any:0", false, "", 0}, Case{"any:70000", false, "", 0}}) {
        TunStack::Hijack h;
        ASSERT_EQ(TunStack::parseHijack(QString::fromLatin1(c.text), h), c.carried) << c.text;
        if (!c.carried)
            continue;
        EXPECT_EQ(h.port, c.port) << c.text;
        EXPECT_EQ(h.address, *c.address ? QHostAddress(QString::fromLatin1(c.address)) : QHostAddress())
            << c.text;
    }
}

TEST_F(Stack, AStreamIsRewrittenBothWaysWithRightChecksumsAndHandedOnWithItsDestination) {
    const quint32 app = ip("172.19.0.1"), site = ip("93.184.216.34");
    send(ipPacket(6, app, site, tcpSegment(40001, 80, 1000, 0, syn), 16));
    const auto synAck = next();
    ASSERT_TRUE(synAck);
    // It comes back from the address and port the application asked for.
    EXPECT_EQ(at32(*synAck, 12), site);
    EXPECT_EQ(at32(*synAck, 16), app);
    EXPECT_EQ(at16(*synAck, 20), 80);
    EXPECT_EQ(at16(*synAck, 22), 40001);
    EXPECT_EQ(quint8((*synAck)[33]) & (syn | ack), syn | ack);
    EXPECT_EQ(fold(sum16(*synAck, 0, 20)), 0) << "IP header checksum";
    EXPECT_EQ(transportSum(*synAck), 0) << "TCP checksum";
    const quint32 serverSeq = at32(*synAck, 24);

    send(ipPacket(6, app, site, tcpSegment(40001, 80, 1001, serverSeq + 1, ack | psh, "GET /"), 16));
    ASSERT_TRUE(test::waitUntil([&] { return locked<bool>([&] { return !flows.empty(); }); }));
    const auto [fd, flow] = locked<std::pair<int, TunStack::Flow>>([&] { return flows.front(); });
    EXPECT_EQ(flow.source, QHostAddress(app));
    EXPECT_EQ(flow.sourcePort, 40001);
    EXPECT_EQ(flow.destination, QHostAddress(site));
    EXPECT_EQ(flow.port, 80);
    QByteArray got(16, '\0');
    pollfd p{fd, POLLIN, 0};
    ASSERT_GT(poll(&p, 1, 3000), 0);
    got.resize(::read(fd, got.data(), got.size()));
    EXPECT_EQ(got, "GET /");

    // The answer goes out as a segment of the same stream.
    ASSERT_EQ(::write(fd, "HTTP", 4), 4);
    std::optional<QByteArray> data;
    for (int i = 0; i < 5 && !(data && data->size() > 40); ++i)
        data = next(); // a bare ACK may come first
    ASSERT_TRUE(data && data->size() == 44);
    EXPECT_EQ(at32(*data, 12), site);
    EXPECT_EQ(at16(*data, 20), 80);
    EXPECT_EQ(at16(*data, 22), 40001);
    EXPECT_EQ(transportSum(*data), 0);
    EXPECT_EQ(data->mid(40), "HTTP");
    EXPECT_EQ(stack->droppedPackets(), 0u);
}

TEST_F(Stack, HijackedQueriesAreAnsweredFromTheQueriedAddressAndHostilePacketsAreDroppedAndCounted) {
    const quint32 app = ip("172.19.0.1"), resolver = ip("10.0.0.53");
    send(ipPacket(17, app, resolver, udpDatagram(40000, 53, "query"), 6));
    ASSERT_TRUE(test::waitUntil([&] { return locked<bool>([&] { return !replies.empty(); }); }));
    EXPECT_EQ(queries.front().first, "query");
    EXPECT_EQ(queries.front().second, "172.19.0.1:40000");
    replies.front()("answer");
    const auto answer = next();
    ASSERT_TRUE(answer);
    EXPECT_EQ(at32(*answer, 12), resolver);
    EXPECT_EQ(at32(*answer, 16), app);
    EXPECT_EQ(at16(*answer, 20), 53);
    EXPECT_EQ(at16(*answer, 22), 40000);
    EXPECT_EQ(fold(sum16(*answer, 0, 20)), 0);
    EXPECT_EQ(transportSum(*answer), 0);
    EXPECT_EQ(answer->mid(28), "answer");

    QByteArray ipv6(40, '\0');
    ipv6[0] = char(0x60);
    QByteArray shortHeader = ipPacket(17, app, resolver, udpDatagram(1, 53, "x"), 6);
    shortHeader[0] = char(0x44); // a header shorter than its fixed part
    QByteArray overlong = ipPacket(17, app, resolver, udpDatagram(1, 53, "x"), 6);
    qToBigEndian<quint16>(4000, overlong.data() + 2); // says more than it holds
    QByteArray fragment = ipPacket(17, app, resolver, udpDatagram(1, 53, "x"), 6);
    fragment[6] = char(0x20); // more fragments follow
    QByteArray badUdpLength = ipPacket(17, app, resolver, udpDatagram(1, 53, "x"), 6);
    qToBigEndian<quint16>(900, badUdpLength.data() + 24);
    const QList<QByteArray> hostile{
        QByteArray("\x45\x00\x00", 3),
        ipv6,
        shortHeader,
        overlong,
        fragment,
        badUdpLength,
        ipPacket(1, app, resolver, QByteArray(8, '\0'), 2),                     // ICMP
        ipPacket(17, app, resolver, udpDatagram(1, 54, "x"), 6),                // UDP, not DNS
        ipPacket(6, app, resolver, QByteArray(10, '\0'), 0),                    // TCP shorter than its header
        ipPacket(6, app, resolver, tcpSegment(5, 80, 1, 1, ack, "stray"), 16)}; // no stream of this
    for (const QByteArray &packet : hostile)
        send(packet);
    EXPECT_TRUE(test::waitUntil([&] { return stack->droppedPackets() == 9u; })) << stack->droppedPackets();
    EXPECT_EQ(locked<size_t>([&] { return queries.size(); }), 1u);
    // Still serving.
    send(ipPacket(17, app, resolver, udpDatagram(40002, 53, "again"), 6));
    EXPECT_TRUE(test::waitUntil([&] { return locked<size_t>([&] { return queries.size(); }) == 2; }));
    EXPECT_EQ(stack->hijackedQueries(), 2u);
}

// A stream the stack closed first stays in the TCP/IP stack's tables (in
// TIME-WAIT) for a while after the stack stopped: the next start in the same
// core process (TUN switched off and on again) still takes streams.
TEST_F(Stack, ItStartsAgainWhileStreamsOfTheLastRunWaitInTimeWait) {
    const quint32 app = ip("172.19.0.1"), site = ip("93.184.216.34");
    send(ipPacket(6, app, site, tcpSegment(40001, 80, 1000, 0, syn), 16));
    const auto synAck = next();
    ASSERT_TRUE(synAck);
    send(ipPacket(6, app, site, tcpSegment(40001, 80, 1001, at32(*synAck, 24) + 1, ack | psh, "GET /"), 16));
    ASSERT_TRUE(test::waitUntil([&] { return locked<bool>([&] { return !flows.empty(); }); }));
    // The proxy side answers and ends the stream: the stack closes it, and
    // the application never answers that close.
    const int fd = locked<int>([&] { return flows.front().first; });
    flows.clear();
    QByteArray got(16, '\0');
    pollfd p{fd, POLLIN, 0};
    ASSERT_GT(poll(&p, 1, 3000), 0);
    ASSERT_EQ(::read(fd, got.data(), got.size()), 5);
    ASSERT_EQ(::write(fd, "HTTP", 4), 4);
    ::close(fd);
    std::optional<QByteArray> fin;
    for (int i = 0; i < 6 && !(fin && (quint8((*fin)[33]) & 0x01)); ++i) {
        fin = next();
        ASSERT_TRUE(fin);
        ASSERT_FALSE(quint8((*fin)[33]) & 0x04) << "a stream that carried bytes is closed, not reset";
    }
    ASSERT_TRUE(quint8((*fin)[33]) & 0x01);
    // The application takes the close and closes too: the stack's side of
    // the stream waits in TIME-WAIT.
    const quint32 finEnd = at32(*fin, 24) + quint32(fin->size() - 40) + 1;
    send(ipPacket(6, app, site, tcpSegment(40001, 80, 1006, finEnd, ack | 0x01), 16));
    const auto last = next();
    ASSERT_TRUE(last);
    EXPECT_EQ(at32(*last, 28), 1007u) << "the application's close is taken";

    ASSERT_NO_FATAL_FAILURE(startStack());
    send(ipPacket(6, app, site, tcpSegment(40002, 80, 5000, 0, syn), 16));
    const auto again = next();
    ASSERT_TRUE(again);
    EXPECT_EQ(quint8((*again)[33]) & (syn | ack), syn | ack);
}
