#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QtEndian>

#include <array>
#include <cstring>
#include <functional>
#include <optional>

// The packets a TUN device carries, read and written in place: addresses of
// either family, a stream's addresses and ports (its flow key), the IP
// header read, the one's complement checksums kept right as fields change,
// and TCP, UDP and ICMP packets built. No state: every part of the TUN stack
// and the device's UDP share it.
namespace kerravo::corepeer::tunpacket {

constexpr quint8 icmp = 1, tcp = 6, udp = 17, icmp6 = 58;
constexpr int maxPacket = 65535;

inline quint16 load16(const quint8 *p) {
    return qFromBigEndian<quint16>(p);
}
inline quint32 load32(const quint8 *p) {
    return qFromBigEndian<quint32>(p);
}
inline void store16(quint8 *p, quint16 v) {
    qToBigEndian(v, p);
}
inline void store32(quint8 *p, quint32 v) {
    qToBigEndian(v, p);
}

// Adjusts a one's complement checksum for 16-bit words that changed (RFC
// 1624). A `partial` one is the pseudo header's sum the system completes
// later, kept uncomplemented.
void adjustSum(quint8 *sum, const quint8 *before, const quint8 *after, int length, bool partial = false);
// The sum of big-endian 16-bit words, added to `acc` unfolded.
quint32 sumBytes(const quint8 *p, int length, quint32 acc = 0);
// Folded and complemented: the checksum field's value.
quint16 finishSum(quint32 acc);

// An address of either family; IPv4 ones are kept as mapped IPv6 addresses.
struct Addr {
    std::array<quint8, 16> b{};
    static Addr v4(quint32 a) {
        Addr r;
        r.b[10] = r.b[11] = 0xff;
        store32(r.b.data() + 12, a);
        return r;
    }
    static Addr v6(const std::array<quint8, 16> &a) {
        Addr r;
        r.b = a;
        return r;
    }
    static Addr at(const quint8 *p, bool v6) {
        Addr r;
        if (!v6)
            return v4(load32(p));
        std::memcpy(r.b.data(), p, 16);
        return r;
    }
    static Addr of(const QHostAddress &a);
    const quint8 *bytes(bool v6) const { return v6 ? b.data() : b.data() + 12; }
    QHostAddress host(bool v6) const {
        return v6 ? QHostAddress(b.data()) : QHostAddress(load32(b.data() + 12));
    }
    // A multicast group (or IPv4's limited broadcast).
    bool group(bool v6) const { return v6 ? b[0] == 0xff : b[12] >= 224; }
    bool unspecified(bool v6) const { return v6 ? *this == Addr() : *this == v4(0); }
    bool operator==(const Addr &) const = default;
};

// A stream's or a datagram's addresses and ports as the application sent
// them: the flow key the NAT table and the UDP flows go by.
struct Tuple {
    Addr source, destination;
    quint16 sourcePort = 0, port = 0;
    bool v6 = false;
    bool operator==(const Tuple &) const = default;
    // The other way: from the destination back to the source.
    Tuple reversed() const { return {destination, source, port, sourcePort, v6}; }
    // "addr:port" or "[addr]:port" of either end.
    QString sourceText() const;
    QString destinationText() const;
};
struct TupleHash {
    size_t operator()(const Tuple &t) const;
};

// One IP packet: where its transport header starts and what it carries.
struct View {
    quint8 *ip = nullptr;
    int length = 0; // the packet's own length (the IP header says)
    bool v6 = false;
    int transport = 0;
    quint8 protocol = 0;
    quint8 *source() const { return ip + (v6 ? 8 : 12); }
    quint8 *destination() const { return ip + (v6 ? 24 : 16); }
    int addressSize() const { return v6 ? 16 : 4; }
    quint8 *payload() const { return ip + transport; }
    int payloadLength() const { return length - transport; }
    // Its addresses, and the ports of TCP or UDP (0 for what has none, or
    // a transport header cut short).
    Tuple tuple() const;
};

// Reads the IP header of `data` (IPv6's hop-by-hop, routing and destination
// options passed over); false, with what was wrong, for what cannot be
// carried (fragments included).
bool parse(quint8 *data, int length, View &v, QString &why);

// The transport checksum of `v` over its pseudo header (none for ICMPv4), its
// own field counted as it stands: 0 when the field is right.
quint16 transportSum(const View &v);

// Rewrites an address (of `v`'s family) or a port in place, keeping the IPv4
// header's and the transport checksum right.
void rewriteAddress(const View &v, quint8 *field, const Addr &to, quint8 *transportSum, bool partial);
void rewritePort(quint8 *field, quint16 value, quint8 *transportSum, bool partial);

// An IP packet of `protocol` from `from` to `to` around `transport`, whose
// checksum (at `sumAt` in it, -1 for none) is filled in; empty past 64 KiB.
QByteArray build(bool v6, quint8 protocol, const Addr &from, const Addr &to, const QByteArray &transport,
                 int sumAt);
// A UDP datagram of `payload` from `t`'s source to its destination.
QByteArray udpPacket(const Tuple &t, const QByteArray &payload);
// The ICMP or ICMPv6 "destination unreachable" with `code` that answers `v`,
// sent from where `v` went as a router on the way says it, quoting as much
// of `v` as the smallest link carries; empty where no error may be sent
// (about an error message, to or from a group or no address).
QByteArray unreachable(const View &v, quint8 code);

// The codes of a refusal the sender takes as final at once (for UDP too).
constexpr quint8 portUnreachable4 = 3, portUnreachable6 = 4;
constexpr quint8 prohibited6 = 1; // "communication administratively prohibited"

// The virtio-net header before each packet of a device with offloads, in the
// machine's byte order.
struct VnetHeader {
    quint8 flags;
    quint8 gsoType;
    quint16 headerLength, gsoSize, checksumStart, checksumOffset;
};
constexpr quint8 needsChecksum = 1; // the transport checksum is left to the reader
constexpr quint8 gsoTcp4 = 1, gsoTcp6 = 4;
constexpr int vnetSize = sizeof(VnetHeader);
static_assert(vnetSize == 10);

} // namespace kerravo::corepeer::tunpacket

namespace kerravo::corepeer {

// One UDP datagram as an IP packet of the TUN device carries it.
struct TunDatagram {
    QHostAddress source, destination;
    quint16 sourcePort = 0, port = 0;
    QByteArray payload;

    // An IPv4 or IPv6 packet with a UDP header and a length that agrees, and
    // both ports set; nothing for anything else.
    static std::optional<TunDatagram> parse(const quint8 *packet, int length);
    // The packet for the device, with its checksums.
    QByteArray packet() const;
    // The ICMP "port unreachable" that answers this datagram, from where it
    // was sent to; nothing where no error may be sent (a group, no address).
    QByteArray refusal() const;
};

} // namespace kerravo::corepeer
