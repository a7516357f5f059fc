// The TUN stack in this process, fed packets through a datagram socket pair
// that stands for the device (no rights needed): streams rewritten both ways
// with correct checksums, hijacked DNS answered from the queried address, and
// hostile packets dropped and counted without stopping the stack.

#include "dataplane/tun_checksum.h"
#include "dataplane/tun_packet.h"
#include "dataplane/tun_stack.h"

#include "support/run_task.h"

#include <QElapsedTimer>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <optional>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

using kerravo::LogLevel;
using kerravo::corepeer::TunStack;
namespace corepeer = kerravo::corepeer;
namespace test = kerravo::test;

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
    if ((quint8(packet[0]) >> 4) == 6) {
        const int length = packet.size() - 40;
        return fold(sum16(packet, 40, length, sum16(packet, 8, 32) + quint8(packet[6]) + length));
    }
    const int header = (quint8(packet[0]) & 0x0f) * 4;
    const int length = packet.size() - header;
    // ICMP sums its message only.
    quint32 acc = quint8(packet[9]) == 1 ? 0 : sum16(packet, 12, 8) + quint8(packet[9]) + length;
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

// An IPv6 packet around `transport`, whose checksum (at `sumAt` in it) is filled in.
QByteArray ip6Packet(quint8 next, const QHostAddress &from, const QHostAddress &to, QByteArray transport,
                     int sumAt) {
    QByteArray p(40, '\0');
    p[0] = char(0x60);
    qToBigEndian<quint16>(quint16(transport.size()), p.data() + 4);
    p[6] = char(next);
    p[7] = char(64);
    const Q_IPV6ADDR a = from.toIPv6Address(), b = to.toIPv6Address();
    std::memcpy(p.data() + 8, a.c, 16);
    std::memcpy(p.data() + 24, b.c, 16);
    p += transport;
    qToBigEndian<quint16>(transportSum(p), p.data() + 40 + sumAt);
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

    // The device's packets come and go behind a virtio-net header.
    bool offload = false;
    corepeer::tunpacket::VnetHeader lastHeader{}; // of the packet next() gave last

    void SetUp() override { ASSERT_NO_FATAL_FAILURE(startStack()); }
    // A stack on a fresh device (the one before, if any, gone first).
    void startStack(bool ipv6 = false, bool withOffload = false) {
        offload = withOffload;
        stack.reset();
        for (int &fd : device)
            if (fd >= 0)
                ::close(std::exchange(fd, -1));
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, device), 0);
        TunStack::Options options;
        TunStack::Hijack any;
        ASSERT_TRUE(TunStack::parseHijack(QStringLiteral("udp://any:53"), any));
        options.dnsHijack.push_back(any);
        TunStack::Hijack overTcp;
        ASSERT_TRUE(TunStack::parseHijack(QStringLiteral("tcp://10.0.0.53:53"), overTcp));
        options.dnsHijack.push_back(overTcp);
        options.ipv6 = ipv6;
        options.offload = offload;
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
            [](LogLevel, const QString &) {});
        ASSERT_EQ(stack->start().toStdString(), "");
    }
    void TearDown() override {
        stack.reset();
        for (const auto &[fd, flow] : flows)
            ::close(fd);
        ::close(device[0]);
        ::close(device[1]);
    }
    void send(QByteArray packet) {
        if (offload)
            packet.prepend(QByteArray(corepeer::tunpacket::vnetSize, '\0'));
        ASSERT_EQ(::write(device[0], packet.constData(), packet.size()), packet.size());
    }
    // The next packet the stack writes to the device.
    std::optional<QByteArray> next(int limitMs = 3000) {
        pollfd p{device[0], POLLIN, 0};
        if (poll(&p, 1, limitMs) <= 0)
            return std::nullopt;
        QByteArray packet(65536 + corepeer::tunpacket::vnetSize, '\0');
        const ssize_t n = ::read(device[0], packet.data(), packet.size());
        if (n <= 0 || (offload && n < corepeer::tunpacket::vnetSize))
            return std::nullopt;
        packet.resize(n);
        if (offload) {
            std::memcpy(&lastHeader, packet.constData(), corepeer::tunpacket::vnetSize);
            packet.remove(0, corepeer::tunpacket::vnetSize);
        }
        return packet;
    }
    template <typename T> T locked(const std::function<T()> &f) {
        const std::lock_guard lock(mutex);
        return f();
    }
    // An application's stream to port 80: its SYN, with segment size `mss`, and the stack's answer.
    const quint32 app4 = ip("172.19.0.1"), site4 = ip("93.184.216.34");
    std::optional<QByteArray> synAckFor(quint16 mss) {
        QByteArray synOption = tcpSegment(40001, 80, 1000, 0, syn) + QByteArray("\x02\x04", 2);
        synOption.append(char(mss >> 8)).append(char(mss & 0xff));
        synOption[12] = char(6 << 4);
        send(ipPacket(6, app4, site4, synOption, 16));
        return next();
    }
    // Its request sent: the socket the stack hands the stream over on (-1 when none came).
    int streamAfterRequest(quint32 serverSeq) {
        send(ipPacket(6, app4, site4, tcpSegment(40001, 80, 1001, serverSeq, ack | psh, "GET /"), 16));
        if (!test::waitUntil([&] { return locked<bool>([&] { return !flows.empty(); }); }))
            return -1;
        return locked<int>([&] { return flows.front().first; });
    }
    // Bytes that no whole number of pages or segments repeats.
    static QByteArray pattern(int size) {
        QByteArray bytes(size, '\0');
        for (int i = 0; i < size; ++i)
            bytes[i] = char(i * 7 + i / 251);
        return bytes;
    }
};

} // namespace

// The user-space stack's library sums its checksums with the stack's own
// function: the same sums as word by word, from any alignment and of any
// length (carries of all-ones words included), and the one the library's
// calls reach.
TEST(TunChecksum, SumsAsTheLibraryDoesAndIsTheOneItCalls) {
    std::mt19937 random(61);
    QByteArray noise(65536 + 8, '\0'), ones(65536 + 8, char(0xff));
    for (char &c : noise)
        c = char(random());
    for (const QByteArray *bytes : {&noise, &ones})
        for (const int length : {0, 1, 2, 3, 7, 15, 16, 17, 31, 33, 1459, 1460, 65535, 65536})
            for (int offset = 0; offset < 8; ++offset) {
                quint32 acc = sum16(*bytes, offset, length);
                while (acc >> 16)
                    acc = (acc & 0xffff) + (acc >> 16);
                const auto *at = reinterpret_cast<const quint8 *>(bytes->constData()) + offset;
                EXPECT_EQ(qFromBigEndian<quint16>(lwip_standard_chksum(at, length)), acc)
                    << "length " << length << " at " << offset << (bytes == &ones ? " of ones" : "");
            }
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "lwip_standard_chksum"), reinterpret_cast<void *>(&lwip_standard_chksum));
}

TEST(TunHijack, ReadsTheEntriesItCarries) {
    struct Case {
        const char *text;
        bool carried;
        const char *address; // empty: any
        quint16 port;
        bool udp, tcp;
    };
    for (const Case &c :
         {Case{"any:53", true, "", 53, true, true}, Case{"udp://any:5353", true, "", 5353, true, false},
          Case{"0.0.0.0:53", true, "", 53, true, true},
          Case{"198.18.0.2:53", true, "198.18.0.2", 53, true, true},
          Case{"tcp://any:53", true, "", 53, false, true}, Case{"[::1]:53", true, "::1", 53, true, true},
          Case{"tcp://[fd00::2]:5353", true, "fd00::2", 5353, false, true},
          Case{"[::ffff:10.0.0.2]:53", true, "10.0.0.2", 53, true, true},
          Case{"[::]:53", true, "", 53, true, true}, Case{"any", false, "", 0, false, false},
          Case{"any:0", false, "", 0, false, false}, Case{"any:70000", false, "", 0, false, false},
          Case{"nowhere:53", false, "", 0, false, false}}) {
        TunStack::Hijack h;
        ASSERT_EQ(TunStack::parseHijack(QString::fromLatin1(c.text), h), c.carried) << c.text;
        if (!c.carried)
            continue;
        EXPECT_EQ(h.port, c.port) << c.text;
        EXPECT_EQ(h.address, *c.address ? QHostAddress(QString::fromLatin1(c.address)) : QHostAddress())
            << c.text;
        EXPECT_EQ(h.udp, c.udp) << c.text;
        EXPECT_EQ(h.tcp, c.tcp) << c.text;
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

// Behind a device with offloads every TCP packet leaves its checksum to the
// system (the stack sums none of the bytes it sends): completed where its
// header says, each is right, as its IP header's is; many bytes go as large
// segments that the system cuts at the application's segment size.
TEST_F(Stack, BehindOffloadsEachSegmentLeavesARightChecksumToTheSystem) {
    using namespace corepeer::tunpacket;
    ASSERT_NO_FATAL_FAILURE(startStack(false, true));
    const quint32 app = ip("172.19.0.1"), site = ip("93.184.216.34");
    const auto checkAndComplete = [&](QByteArray &packet) {
        EXPECT_EQ(fold(sum16(packet, 0, 20)), 0) << "IP header checksum";
        ASSERT_TRUE(lastHeader.flags & needsChecksum);
        ASSERT_EQ(lastHeader.checksumStart, 20);
        ASSERT_EQ(lastHeader.checksumOffset, 16);
        const quint16 sum = fold(sum16(packet, 20, int(packet.size()) - 20));
        qToBigEndian<quint16>(sum, packet.data() + 36);
        EXPECT_EQ(transportSum(packet), 0) << "TCP checksum, completed";
    };
    // The application's segment size: 1,000 bytes.
    auto synAck = synAckFor(1000);
    ASSERT_TRUE(synAck);
    ASSERT_NO_FATAL_FAILURE(checkAndComplete(*synAck));
    const quint32 serverSeq = at32(*synAck, 24) + 1;
    const int fd = streamAfterRequest(serverSeq);
    ASSERT_GE(fd, 0);

    const QByteArray answer = pattern(200 * 1000);
    ASSERT_EQ(::write(fd, answer.constData(), answer.size()), answer.size());
    QByteArray got;
    bool large = false;
    while (got.size() < answer.size()) {
        auto data = next();
        ASSERT_TRUE(data) << got.size() << " bytes came";
        ASSERT_NO_FATAL_FAILURE(checkAndComplete(*data));
        const int bytes = int(data->size()) - 40;
        if (bytes > 1000) {
            large = true;
            EXPECT_EQ(lastHeader.gsoType, gsoTcp4);
            EXPECT_EQ(lastHeader.gsoSize, 1000);
            EXPECT_EQ(lastHeader.headerLength, 40);
        }
        if (bytes <= 0 || at32(*data, 24) != serverSeq + quint32(got.size()))
            continue;
        got += data->mid(40);
        // Taken: the stack sends on.
        send(ipPacket(6, app, site, tcpSegment(40001, 80, 1006, serverSeq + quint32(got.size()), ack), 16));
    }
    EXPECT_EQ(got, answer);
    EXPECT_TRUE(large);
    EXPECT_EQ(stack->droppedPackets(), 0u);
}

// An application short of memory drops a run of large segments and then
// offers a window narrower than one: the stream goes on from the first byte
// it lacks once the retransmission timer runs out, in pieces that fit the
// window, each acknowledgement bringing the next.
TEST_F(Stack, AStreamGoesOnAfterItsApplicationDroppedSegmentsAndNarrowedItsWindow) {
    ASSERT_NO_FATAL_FAILURE(startStack(false, true));
    const auto segment = [](quint32 seq, quint32 ackNo, quint8 flags, quint16 window) {
        QByteArray t = tcpSegment(40001, 80, seq, ackNo, flags);
        qToBigEndian<quint16>(window, t.data() + 14);
        return t;
    };
    const auto synAck = synAckFor(1460);
    ASSERT_TRUE(synAck);
    const quint32 first = at32(*synAck, 24) + 1;
    const int fd = streamAfterRequest(first);
    ASSERT_GE(fd, 0);
    const QByteArray answer = pattern(400 * 1000);
    ASSERT_EQ(::write(fd, answer.constData(), answer.size()), answer.size());
    ::shutdown(fd, SHUT_WR);
    // The next packet the stack sends from `seq` on with bytes or the stream's end (none within the limit:
    // nullopt).
    const auto sentAt = [&](quint32 seq, int limitMs) -> std::optional<QByteArray> {
        QElapsedTimer t;
        t.start();
        for (qint64 left = limitMs; left > 0; left = limitMs - t.elapsed()) {
            const auto packet = next(int(left));
            if (!packet)
                return std::nullopt;
            if (at32(*packet, 24) == seq && (packet->size() > 40 || (quint8((*packet)[33]) & 0x01)))
                return packet;
        }
        return std::nullopt;
    };
    const auto bytes = [](const std::optional<QByteArray> &packet) { return packet->mid(40); };
    // What the window lets go goes (a large segment first), and none of it arrives.
    const auto sent = sentAt(first, 3000);
    ASSERT_TRUE(sent);
    ASSERT_GT(bytes(sent).size(), 6144);
    while (next(200)) {
    }
    // The application asks for the first byte again, offering 6,144 bytes:
    // the stack's fast retransmission is held back by the window.
    for (int i = 0; i < 6; ++i)
        send(ipPacket(6, app4, site4, segment(1006, first, ack, 6144), 16));
    const auto again = sentAt(first, 8000);
    ASSERT_TRUE(again) << "nothing was sent again from the first byte the application lacks";
    EXPECT_LE(bytes(again).size(), 6144);
    EXPECT_EQ(bytes(again), answer.left(bytes(again).size()));
    // Each acknowledgement brings the next piece without waiting for a
    // timer, and the stream's end comes after its last byte.
    QByteArray got = bytes(again);
    for (bool ended = false; !ended;) {
        const quint32 following = first + quint32(got.size());
        send(ipPacket(6, app4, site4, segment(1006, following, ack, 6144), 16));
        const auto piece = sentAt(following, 400);
        ASSERT_TRUE(piece) << got.size() << " bytes came";
        EXPECT_LE(bytes(piece).size(), 6144);
        got += bytes(piece);
        ended = quint8((*piece)[33]) & 0x01;
        ASSERT_LE(got.size(), answer.size());
    }
    EXPECT_EQ(got, answer);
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

// Echo requests to any address are answered by the stack; what it does not
// carry (UDP to no hijacked address, IPv6 while it is off) is refused with an
// ICMP error that quotes the packet, from the address it went to.
TEST_F(Stack, EchoRequestsAreAnsweredAndWhatIsNotCarriedIsRefusedWithAnIcmpError) {
    const quint32 app = ip("172.19.0.1"), site = ip("93.184.216.34");
    const QHostAddress app6(QStringLiteral("fd19:2085::1")), site6(QStringLiteral("2001:db8::7"));
    QByteArray echo(8, '\0');
    echo[0] = char(8);
    qToBigEndian<quint16>(0x1234, echo.data() + 4);
    qToBigEndian<quint16>(7, echo.data() + 6);
    echo += QByteArray(56, 'p');
    QByteArray echo6 = echo;
    echo6[0] = char(128);
    struct Case {
        const char *what;
        bool ipv6On;
        QByteArray packet;
        int type, code; // of what comes back
        bool quotes;    // the packet sent, whole, after the ICMP header
    };
    const QList<Case> cases{
        {"an echo request", false, ipPacket(1, app, site, echo, 2), 0, 0, false},
        {"an IPv6 echo request", true, ip6Packet(58, app6, site6, echo6, 2), 129, 0, false},
        {"UDP to no hijacked address", false, ipPacket(17, app, site, udpDatagram(40000, 9999, "x"), 6), 3, 3,
         true},
        {"IPv6 UDP to no hijacked address", true,
         ip6Packet(17, app6, site6, udpDatagram(40000, 9999, "x"), 6), 1, 4, true},
        // "Administratively prohibited": final for UDP too.
        {"an IPv6 stream while IPv6 is off", false,
         ip6Packet(6, app6, site6, tcpSegment(40001, 80, 1, 0, syn), 16), 1, 1, true},
        {"an IPv6 echo request while IPv6 is off", false, ip6Packet(58, app6, site6, echo6, 2), 1, 1, true},
        {"IPv6 UDP while IPv6 is off", false, ip6Packet(17, app6, site6, udpDatagram(40000, 53, "x"), 6), 1,
         1, true},
    };
    for (const Case &c : cases) {
        ASSERT_NO_FATAL_FAILURE(startStack(c.ipv6On));
        send(c.packet);
        const auto back = next();
        ASSERT_TRUE(back) << c.what;
        const bool v6 = (quint8((*back)[0]) >> 4) == 6;
        const int header = v6 ? 40 : 20;
        ASSERT_EQ(v6, (quint8(c.packet[0]) >> 4) == 6) << c.what;
        ASSERT_EQ(quint8((*back)[v6 ? 6 : 9]), v6 ? 58 : 1) << c.what;
        EXPECT_EQ(quint8((*back)[header]), c.type) << c.what;
        EXPECT_EQ(quint8((*back)[header + 1]), c.code) << c.what;
        EXPECT_EQ(transportSum(*back), 0) << c.what;
        if (!v6) {
            EXPECT_EQ(fold(sum16(*back, 0, 20)), 0) << c.what;
        }
        // From the address the packet went to, back to the application.
        const int addressAt = v6 ? 8 : 12, size = v6 ? 16 : 4;
        EXPECT_EQ(back->mid(addressAt, size), c.packet.mid(addressAt + size, size)) << c.what;
        EXPECT_EQ(back->mid(addressAt + size, size), c.packet.mid(addressAt, size)) << c.what;
        if (c.quotes) {
            EXPECT_EQ(back->mid(header + 8), c.packet) << c.what;
        } else {
            EXPECT_EQ(back->mid(header + 4), c.packet.mid(header + 4))
                << c.what << ": the echo's id, number and data";
        }
    }
}

TEST_F(Stack, AnIpv6StreamIsCarriedWhenIpv6IsOn) {
    ASSERT_NO_FATAL_FAILURE(startStack(true));
    const QHostAddress app(QStringLiteral("fd03::1")), site(QStringLiteral("2001:db8::80"));
    send(ip6Packet(6, app, site, tcpSegment(40001, 80, 1000, 0, syn), 16));
    const auto synAck = next();
    ASSERT_TRUE(synAck);
    ASSERT_EQ(quint8((*synAck)[0]) >> 4, 6);
    EXPECT_EQ(QHostAddress(reinterpret_cast<const quint8 *>(synAck->constData()) + 8), site);
    EXPECT_EQ(QHostAddress(reinterpret_cast<const quint8 *>(synAck->constData()) + 24), app);
    EXPECT_EQ(at16(*synAck, 40), 80);
    EXPECT_EQ(at16(*synAck, 42), 40001);
    EXPECT_EQ(quint8((*synAck)[53]) & (syn | ack), syn | ack);
    EXPECT_EQ(transportSum(*synAck), 0);
    send(ip6Packet(6, app, site, tcpSegment(40001, 80, 1001, at32(*synAck, 44) + 1, ack | psh, "GET /"), 16));
    ASSERT_TRUE(test::waitUntil([&] { return locked<bool>([&] { return !flows.empty(); }); }));
    const auto [fd, flow] = locked<std::pair<int, TunStack::Flow>>([&] { return flows.front(); });
    EXPECT_EQ(flow.source, app);
    EXPECT_EQ(flow.destination, site);
    EXPECT_EQ(flow.port, 80);
    QByteArray got(16, '\0');
    pollfd p{fd, POLLIN, 0};
    ASSERT_GT(poll(&p, 1, 3000), 0);
    got.resize(::read(fd, got.data(), got.size()));
    EXPECT_EQ(got, "GET /");
}

// DNS over TCP to a hijacked address: each message, after its two-byte
// length, goes to the resolver, and its answer comes back on the stream; the
// stream is never handed on as a connection.
TEST_F(Stack, DnsOverTcpToAHijackedAddressIsAnsweredOnTheStream) {
    const quint32 app = ip("172.19.0.1"), resolver = ip("10.0.0.53");
    send(ipPacket(6, app, resolver, tcpSegment(40005, 53, 1000, 0, syn), 16));
    const auto synAck = next();
    ASSERT_TRUE(synAck);
    const quint32 serverSeq = at32(*synAck, 24) + 1;
    // Two queries in one segment, the second cut short and finished later.
    send(ipPacket(6, app, resolver,
                  tcpSegment(40005, 53, 1001, serverSeq, ack | psh,
                             QByteArray("\0\x05"
                                        "first"
                                        "\0\x06"
                                        "sec",
                                        12)),
                  16));
    send(ipPacket(6, app, resolver, tcpSegment(40005, 53, 1013, serverSeq, ack | psh, "ond"), 16));
    ASSERT_TRUE(test::waitUntil([&] { return locked<size_t>([&] { return replies.size(); }) == 2; }));
    EXPECT_EQ(queries[0].first, "first");
    EXPECT_EQ(queries[1].first, "second");
    EXPECT_EQ(queries[0].second, "172.19.0.1:40005");
    replies[0]("answer");
    QByteArray stream;
    for (int i = 0; i < 6 && !stream.contains("answer"); ++i) {
        const auto segment = next();
        ASSERT_TRUE(segment);
        EXPECT_EQ(at32(*segment, 12), resolver);
        EXPECT_EQ(at16(*segment, 20), 53);
        EXPECT_EQ(transportSum(*segment), 0);
        stream += segment->mid(40);
    }
    EXPECT_EQ(stream, QByteArray("\0\x06"
                                 "answer",
                                 8));
    EXPECT_TRUE(locked<bool>([&] { return flows.empty(); }));
    EXPECT_EQ(stack->hijackedQueries(), 2u);
}
