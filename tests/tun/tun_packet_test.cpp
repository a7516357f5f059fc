// The TUN stack's packet library against packets made here byte by byte:
// what its IP reader takes and refuses, rewrites that keep every checksum a
// receiver checks, the ICMP errors it builds and where it builds none, and
// consecutive segments of a stream written to the device as one large one.

#include "dataplane/tun_packet.h"
#include "dataplane/tun_segments.h"

#include <QtEndian>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace kerravo::corepeer;
using namespace kerravo::corepeer::tunpacket;

namespace {

// The one's complement sum, word by word (independent of the library's).
quint32 words(const QByteArray &p, int from, int length, quint32 acc = 0) {
    for (int i = 0; i < length; i += 2)
        acc += quint32(quint8(p[from + i])) << 8 | (i + 1 < length ? quint8(p[from + i + 1]) : 0);
    return acc;
}
quint16 folded(quint32 acc) {
    while (acc >> 16)
        acc = (acc & 0xffff) + (acc >> 16);
    return quint16(acc);
}
// Whether the IPv4 header sum and the transport sum over the pseudo header
// (ICMPv4 without one) are right, as a receiver checks them.
bool checksumsRight(const QByteArray &p) {
    const bool v6 = (quint8(p[0]) >> 4) == 6;
    const int header = v6 ? 40 : (quint8(p[0]) & 0x0f) * 4;
    const quint8 protocol = quint8(p[v6 ? 6 : 9]);
    if (!v6 && folded(words(p, 0, header)) != 0xffff)
        return false;
    const int length = int(p.size()) - header;
    quint32 acc = 0;
    if (v6 || protocol != icmp)
        acc = words(p, v6 ? 8 : 12, v6 ? 32 : 8) + protocol + quint32(length);
    return folded(words(p, header, length, acc)) == 0xffff;
}

QByteArray tcpSegment(quint16 from, quint16 to, quint32 seq, quint8 flags, const QByteArray &data = {}) {
    QByteArray t(20, '\0');
    qToBigEndian<quint16>(from, t.data());
    qToBigEndian<quint16>(to, t.data() + 2);
    qToBigEndian<quint32>(seq, t.data() + 4);
    t[12] = char(5 << 4);
    t[13] = char(flags);
    qToBigEndian<quint16>(65535, t.data() + 14);
    return t + data;
}
QByteArray udpDatagram(quint16 from, quint16 to, const QByteArray &data) {
    QByteArray u(8, '\0');
    qToBigEndian<quint16>(from, u.data());
    qToBigEndian<quint16>(to, u.data() + 2);
    qToBigEndian<quint16>(quint16(8 + data.size()), u.data() + 4);
    return u + data;
}

Addr address(const char *text) {
    return Addr::of(QHostAddress(QString::fromLatin1(text)));
}
bool isV6(const char *text) {
    return QHostAddress(QString::fromLatin1(text)).protocol() == QAbstractSocket::IPv6Protocol;
}
QByteArray packet(const char *from, const char *to, quint8 protocol, const QByteArray &transport) {
    const int sumAt = protocol == tcp ? 16 : protocol == udp ? 6 : 2;
    return build(isV6(from), protocol, address(from), address(to), transport, sumAt);
}

std::optional<View> read(QByteArray &p, QString *why = nullptr) {
    View v;
    QString reason;
    const bool ok = parse(reinterpret_cast<quint8 *>(p.data()), int(p.size()), v, reason);
    if (why)
        *why = reason;
    return ok ? std::optional<View>(v) : std::nullopt;
}

constexpr quint8 syn = 0x02, ack = 0x10, psh = 0x08;

} // namespace

TEST(TunPacket, ReadsWhatCanBeCarriedAndSaysWhyNotForTheRest) {
    const QByteArray tcp4 = packet("10.0.0.1", "10.0.0.2", tcp, tcpSegment(40000, 80, 1, syn));
    const QByteArray udp6 = packet("fd00::1", "fd00::2", udp, udpDatagram(40000, 53, "q"));
    // IPv6 with a hop-by-hop header (8 bytes) before the UDP header.
    QByteArray hopByHop = udp6;
    hopByHop.insert(40, QByteArray("\x11\0\0\0\0\0\0\0", 8));
    hopByHop[6] = 0;
    qToBigEndian<quint16>(quint16(hopByHop.size() - 40), hopByHop.data() + 4);
    QByteArray fragment4 = tcp4, offset4 = tcp4, shortHeader = tcp4, longTotal = tcp4, fragment6 = udp6,
               endlessOptions = hopByHop, version5 = tcp4;
    fragment4[6] = char(0x20); // more fragments
    offset4[7] = char(0x01);   // an offset
    shortHeader[0] = char(0x44);
    qToBigEndian<quint16>(quint16(tcp4.size() + 1), longTotal.data() + 2);
    fragment6[6] = 44;
    endlessOptions[41] = char(9); // the header runs past the packet
    version5[0] = char(0x55);
    const struct {
        const char *name;
        QByteArray bytes;
        const char *why; // nullptr: read
        quint8 protocol;
        int transport;
    } cases[] = {
        {"IPv4 TCP", tcp4, nullptr, tcp, 20},
        {"IPv6 UDP", udp6, nullptr, udp, 40},
        {"IPv6 with a hop-by-hop header", hopByHop, nullptr, udp, 48},
        {"an IPv4 packet with more fragments", fragment4, "a fragment", 0, 0},
        {"a later IPv4 fragment", offset4, "a fragment", 0, 0},
        {"an IPv6 fragment", fragment6, "a fragment", 0, 0},
        {"an IPv4 header under 20 bytes", shortHeader, "a malformed packet", 0, 0},
        {"an IPv4 length past the end", longTotal, "a malformed packet", 0, 0},
        {"IPv6 options past the end", endlessOptions, "a malformed packet", 0, 0},
        {"IPv6 cut within its header", udp6.left(39), "a malformed packet", 0, 0},
        {"version 5", version5, "a malformed packet", 0, 0},
        {"nothing", QByteArray(), "a malformed packet", 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray bytes = c.bytes;
        QString why;
        const std::optional<View> v = read(bytes, &why);
        if (!c.why) {
            ASSERT_TRUE(v) << why.toStdString();
            EXPECT_EQ(v->protocol, c.protocol);
            EXPECT_EQ(v->transport, c.transport);
            EXPECT_EQ(v->length, bytes.size());
            EXPECT_EQ(v->tuple().sourcePort, 40000);
        } else {
            EXPECT_FALSE(v);
            EXPECT_EQ(why.toStdString(), c.why);
        }
    }
}

// Addresses and ports rewritten in place, of both families, TCP and UDP:
// every checksum stays right, the packet reads back as its new flow key;
// with a partial sum (the system completes it) only the pseudo header's part moves.
TEST(TunPacket, RewritesKeepEveryChecksumRight) {
    const struct {
        const char *from, *to, *newFrom;
        quint8 protocol;
    } cases[] = {
        {"10.0.0.1", "93.184.216.34", "172.19.0.2", tcp},
        {"10.0.0.1", "93.184.216.34", "172.19.0.2", udp},
        {"fd00::1", "2001:db8::34", "fd19:2085::2", tcp},
        {"fd00::1", "2001:db8::34", "fd19:2085::2", udp},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.from) + (c.protocol == tcp ? " tcp" : " udp"));
        QByteArray p = packet(c.from, c.to, c.protocol,
                              c.protocol == tcp ? tcpSegment(40000, 443, 7, ack | psh, "odd length")
                                                : udpDatagram(40000, 443, "odd length"));
        ASSERT_TRUE(checksumsRight(p));
        const std::optional<View> v = read(p);
        ASSERT_TRUE(v);
        quint8 *sum = v->payload() + (c.protocol == tcp ? 16 : 6);
        rewriteAddress(*v, v->source(), address(c.newFrom), sum, false);
        rewritePort(v->payload(), 1025, sum, false);
        rewritePort(v->payload() + 2, 1, sum, false);
        EXPECT_TRUE(checksumsRight(p));
        EXPECT_EQ(v->tuple(), (Tuple{address(c.newFrom), address(c.to), 1025, 1, v->v6}));
        EXPECT_EQ(transportSum(*v), 0);

        // The partial sum: the pseudo header's sum, uncomplemented, in the field.
        if (c.protocol != tcp)
            continue;
        const int header = v->transport;
        const auto pseudo = [&] {
            return folded(words(p, v->v6 ? 8 : 12, v->v6 ? 32 : 8) + tcp + quint32(p.size() - header));
        };
        qToBigEndian<quint16>(pseudo(), p.data() + header + 16);
        rewriteAddress(*v, v->destination(), address(c.from), sum, true);
        rewritePort(v->payload() + 2, 8080, sum, true);
        EXPECT_EQ(qFromBigEndian<quint16>(p.constData() + header + 16), pseudo());
        if (!v->v6) {
            EXPECT_EQ(folded(words(p, 0, 20)), 0xffff);
        }
    }
}

// The refusals the stack and the device's UDP send: destination unreachable
// with the code asked for, from where the packet went, quoting at most what
// the smallest link carries; none about an error, nor to or from a group or
// no address.
TEST(TunPacket, BuildsUnreachableOnlyWhereAnErrorMayBeSent) {
    QByteArray echo4(8, '\0'), reply4(8, '\0'), error6(8, '\0'), echo6(8, '\0');
    echo4[0] = 8;
    error6[0] = 1;
    echo6[0] = char(128);
    const QByteArray big(3000, 'x');
    const struct {
        const char *name;
        QByteArray packet;
        quint8 code;
        int size; // 0: none
    } cases[] = {
        {"UDP over IPv4", packet("10.0.0.1", "10.0.0.2", udp, udpDatagram(4000, 53, "q")), portUnreachable4,
         20 + 8 + 29},
        {"UDP over IPv6", packet("fd00::1", "fd05::2", udp, udpDatagram(4000, 53, "q")), prohibited6,
         40 + 8 + 49},
        {"TCP over IPv6", packet("fd00::1", "fd05::2", tcp, tcpSegment(4000, 80, 1, syn)), prohibited6,
         40 + 8 + 60},
        {"a large IPv4 datagram", packet("10.0.0.1", "10.0.0.2", udp, udpDatagram(4000, 9, big)),
         portUnreachable4, 576},
        {"a large IPv6 datagram", packet("fd00::1", "fd05::2", udp, udpDatagram(4000, 9, big)), prohibited6,
         1280},
        {"an echo request", packet("10.0.0.1", "10.0.0.2", icmp, echo4), 1, 20 + 8 + 28},
        {"an IPv6 echo request", packet("fd00::1", "fd05::2", icmp6, echo6), 0, 40 + 8 + 48},
        {"an echo reply", packet("10.0.0.1", "10.0.0.2", icmp, reply4), 1, 0},
        {"an ICMPv6 error", packet("fd00::1", "fd05::2", icmp6, error6), 0, 0},
        {"to a group", packet("10.0.0.1", "224.0.0.251", udp, udpDatagram(5353, 5353, "q")), 3, 0},
        {"to the broadcast", packet("10.0.0.1", "255.255.255.255", udp, udpDatagram(68, 67, "q")), 3, 0},
        {"to an IPv6 group", packet("fd00::1", "ff02::fb", udp, udpDatagram(5353, 5353, "q")), 4, 0},
        {"from no address", packet("0.0.0.0", "10.0.0.2", udp, udpDatagram(68, 67, "q")), 3, 0},
        {"from no IPv6 address", packet("::", "fd05::2", udp, udpDatagram(68, 67, "q")), 4, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray original = c.packet;
        const std::optional<View> v = read(original);
        ASSERT_TRUE(v);
        QByteArray error = unreachable(*v, c.code);
        ASSERT_EQ(error.size(), c.size);
        if (c.size == 0)
            continue;
        EXPECT_TRUE(checksumsRight(error));
        std::optional<View> e = read(error);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->protocol, v->v6 ? icmp6 : icmp);
        EXPECT_EQ(quint8(e->payload()[0]), v->v6 ? 1 : 3);
        EXPECT_EQ(quint8(e->payload()[1]), c.code);
        EXPECT_EQ(e->tuple().source, v->tuple().destination);
        EXPECT_EQ(e->tuple().destination, v->tuple().source);
        EXPECT_EQ(error.mid(e->transport + 8), original.left(error.size() - e->transport - 8));
    }
    // The device's UDP refuses the same way.
    TunDatagram datagram;
    datagram.source = QHostAddress("fd00::1");
    datagram.destination = QHostAddress("fd05::2");
    datagram.sourcePort = 4000;
    datagram.port = 53;
    datagram.payload = "q";
    const QByteArray refusal = datagram.refusal();
    ASSERT_EQ(refusal.size(), 40 + 8 + 49);
    EXPECT_EQ(quint8(refusal[41]), portUnreachable6);
    EXPECT_TRUE(checksumsRight(refusal));
}

// Segments of one stream in a row go to the device in one write: one large
// segment with the header the system cuts it by; a segment of another
// stream, one out of order or one with other flags ends the batch. A large
// segment goes from its own buffer.
TEST(TunSegments, JoinTheNextBytesOfAStreamIntoOneLargeSegment) {
    int device[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, device), 0);
    auto writer = std::make_unique<TunDeviceWriter>(device[1]);
    TunSegmentBatch batch(*writer);
    const QByteArray chunk(1000, 'd');
    const auto add = [&](const char *from, quint16 port, quint32 seq, quint8 flags, bool hold = true) {
        const QByteArray p = packet(from, "10.0.0.9", tcp, tcpSegment(port, 80, seq, flags, chunk));
        std::memcpy(batch.next(), p.constData(), size_t(p.size()));
        View v;
        QString why;
        ASSERT_TRUE(parse(batch.next(), int(p.size()), v, why));
        batch.add(v, 1000, hold);
    };
    const auto written = [&] {
        writer->drain();
        std::vector<QByteArray> out;
        QByteArray frame(70000, '\0');
        for (ssize_t n; (n = ::read(device[0], frame.data(), frame.size())) > 0;)
            out.push_back(frame.left(n));
        return out;
    };
    add("10.0.0.1", 5000, 1, ack);
    add("10.0.0.1", 5000, 1001, ack | psh);
    add("10.0.0.1", 5000, 2001, ack);
    EXPECT_TRUE(written().empty()) << "held for the turn's end";
    add("10.0.0.1", 5000, 9001, ack);         // not the next bytes
    add("10.0.0.3", 5000, 10001, ack);        // another stream
    add("10.0.0.3", 5000, 11001, ack | 0x01); // a FIN goes on its own
    add("10.0.0.3", 5000, 12001, ack, false); // not to be held
    batch.flush();
    const std::vector<QByteArray> out = written();
    ASSERT_EQ(out.size(), 5u);
    const auto header = [](const QByteArray &frame) {
        VnetHeader h;
        std::memcpy(&h, frame.constData(), vnetSize);
        return h;
    };
    // The three: one segment of 3000 bytes, cut by 1000, its checksum the system's to complete.
    const VnetHeader large = header(out[0]);
    EXPECT_EQ(out[0].size(), vnetSize + 20 + 20 + 3000);
    EXPECT_EQ(large.gsoType, gsoTcp4);
    EXPECT_EQ(large.gsoSize, 1000);
    EXPECT_EQ(large.headerLength, 40);
    // Each packet's TCP checksum is the system's to complete (whatever the
    // stack summed), its IPv4 header's is right.
    const auto leftToSystem = [&](const QByteArray &frame) {
        const QByteArray p = frame.mid(vnetSize);
        EXPECT_EQ(folded(words(p, 0, 20)), 0xffff) << "the IPv4 header's sum over the new length";
        EXPECT_EQ(header(frame).flags, needsChecksum);
        EXPECT_EQ(header(frame).checksumStart, 20);
        EXPECT_EQ(header(frame).checksumOffset, 16);
        EXPECT_EQ(qFromBigEndian<quint16>(p.constData() + 36),
                  folded(words(p, 12, 8) + tcp + quint32(p.size() - 20)))
            << "the pseudo header's sum, uncomplemented";
    };
    leftToSystem(out[0]);
    EXPECT_EQ(quint8(out[0][vnetSize + 20 + 13]) & psh, psh) << "a PSH carried over";
    // The others went one by one, whole.
    for (size_t i = 1; i < out.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(out[i].size(), vnetSize + 20 + 20 + 1000);
        EXPECT_EQ(header(out[i]).gsoType, 0);
        leftToSystem(out[i]);
    }

    // A large segment sent from where its bytes lie, its headers made apart.
    const QByteArray whole =
        packet("10.0.0.1", "10.0.0.9", tcp, tcpSegment(5000, 80, 20001, ack, QByteArray(3000, 'l')));
    std::memcpy(batch.next(), whole.constData(), 40);
    View v;
    QString why;
    ASSERT_TRUE(parse(batch.next(), int(whole.size()), v, why)); // the header says how long it is
    int token = 0;
    batch.send(v, reinterpret_cast<const quint8 *>(whole.constData()) + 40, 1000, &token);
    const std::vector<QByteArray> sent = written();
    std::vector<void *> handedBack;
    writer->written(handedBack);
    EXPECT_EQ(handedBack, std::vector<void *>{&token}) << "the bytes are the caller's again once written";
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(header(sent[0]).gsoSize, 1000);
    EXPECT_EQ(header(sent[0]).gsoType, gsoTcp4);
    leftToSystem(sent[0]);
    EXPECT_EQ(sent[0].mid(vnetSize + 40), whole.mid(40));
    writer.reset();
    ::close(device[0]);
    ::close(device[1]);
}
