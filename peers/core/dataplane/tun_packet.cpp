/*
 * Reads, edits and builds IP packets directly in byte buffers. parse fills a View that points into
 * the caller's buffer, and the tuple, checksum, rewrite and refusal functions work from that View,
 * so the buffer must outlive it. New packets go through build, which writes the IP header and,
 * when asked, the transport checksum. Checksums are either summed afresh with sumBytes and
 * finishSum or corrected in place with adjustSum.
 */
#include "tun_packet.h"

#include "tun_checksum.h"

namespace kerravo::corepeer::tunpacket {

// Adds the complement of each old word and the new word to the uncomplemented sum, then folds the
// carries. With 0xfffe stored and a word going from 1 to 2: 1 + 0xfffe + 2 = 0x10001, folded to 2,
// stored as 0xfffd. The length must be even, and before must still hold the old bytes.
void adjustSum(quint8 *sum, const quint8 *before, const quint8 *after, int length, bool partial) {
    quint32 acc = partial ? load16(sum) : (~load16(sum) & 0xffffu);
    for (int i = 0; i < length; i += 2) {
        acc += ~load16(before + i) & 0xffffu;
        acc += load16(after + i);
    }
    while (acc >> 16)
        acc = (acc & 0xffffu) + (acc >> 16);
    store16(sum, static_cast<quint16>(partial ? acc : ~acc & 0xffffu));
}

// Chunks are chained through acc and folded once by finishSum. Only the last may have an odd
// length, or the bytes after it would pair up wrongly.
quint32 sumBytes(const quint8 *p, int length, quint32 acc) {
    // The memory-order sum, byte-swapped where the machine is little-endian.
    return acc + qFromBigEndian<quint16>(lwip_standard_chksum(p, length));
}

quint16 finishSum(quint32 acc) {
    while (acc >> 16)
        acc = (acc & 0xffffu) + (acc >> 16);
    return static_cast<quint16>(~acc & 0xffffu);
}

Addr Addr::of(const QHostAddress &a) {
    if (a.protocol() == QAbstractSocket::IPv4Protocol)
        return v4(a.toIPv4Address());
    Addr r;
    const Q_IPV6ADDR raw = a.toIPv6Address();
    std::memcpy(r.b.data(), raw.c, 16);
    return r;
}

namespace {
QString endText(const Addr &a, quint16 port, bool v6) {
    return v6 ? QStringLiteral("[%1]:%2").arg(a.host(true).toString()).arg(port)
              : QStringLiteral("%1:%2").arg(a.host(false).toString()).arg(port);
}
} // namespace

QString Tuple::sourceText() const {
    return endText(source, sourcePort, v6);
}
QString Tuple::destinationText() const {
    return endText(destination, port, v6);
}

size_t TupleHash::operator()(const Tuple &t) const {
    // The flag and the two ports take separate bits. Multiplying after each address word makes
    // order count, so a flow and its reverse normally hash apart.
    quint64 h = (quint64(t.sourcePort) << 17) ^ (quint64(t.port) << 1) ^ quint64(t.v6);
    for (const Addr *a : {&t.source, &t.destination})
        for (int i = 0; i < 16; i += 8) {
            quint64 word;
            std::memcpy(&word, a->b.data() + i, 8);
            h = (h ^ word) * 0x9e3779b97f4a7c15ULL;
        }
    return std::hash<quint64>()(h);
}

Tuple View::tuple() const {
    Tuple t{Addr::at(source(), v6), Addr::at(destination(), v6), 0, 0, v6};
    if ((protocol == tcp && payloadLength() >= 20) || (protocol == udp && payloadLength() >= 8)) {
        t.sourcePort = load16(payload());
        t.port = load16(payload() + 2);
    }
    return t;
}

bool parse(quint8 *data, int length, View &v, QString &why) {
    // Set first so that plain failures can just return false. After a failure the View may be
    // partly filled and must not be used.
    why = QStringLiteral("a malformed packet");
    if (length < 1)
        return false;
    v.ip = data;
    if ((data[0] >> 4) == 4) {
        const int header = (data[0] & 0x0f) * 4;
        const int total = length >= 20 ? load16(data + 2) : 0;
        if (length < 20 || header < 20 || total < header || total > length)
            return false;
        // Fragments would need reassembling before their ports can be read.
        if ((load16(data + 6) & 0x3fff) != 0) {
            // The mask covers the more-fragments bit and the offset but not don't-fragment, so
            // 0x4000 passes and 0x2000 ends here.
            why = QStringLiteral("a fragment");
            return false;
        }
        v.v6 = false;
        v.length = total;
        v.transport = header;
        v.protocol = data[9];
        return true;
    }
    if ((data[0] >> 4) != 6 || length < 40)
        return false;
    const int total = 40 + load16(data + 4);
    if (total > length)
        return false;
    // Each extension header starts with the next header's number, then its own length in 8-byte
    // units beyond the first 8: a length byte of 1 moves at from 40 to 56. Every turn advances at
    // least 8 bytes, so the loop ends.
    int next = data[6], at = 40;
    while (next == 0 || next == 43 || next == 60) {
        if (at + 8 > total)
            return false;
        next = data[at];
        at += (data[at + 1] + 1) * 8;
    }
    // The last extension header may claim more than the packet holds, which would make
    // payloadLength negative.
    if (at > total)
        return false;
    if (next == 44) {
        why = QStringLiteral("a fragment");
        return false;
    }
    v.v6 = true;
    v.length = total;
    v.transport = at;
    v.protocol = static_cast<quint8>(next);
    return true;
}

quint16 transportSum(const View &v) {
    quint32 acc = 0;
    if (!(v.protocol == icmp && !v.v6)) {
        acc = sumBytes(v.source(), 2 * v.addressSize());
        acc += v.protocol + static_cast<quint32>(v.payloadLength());
    }
    return finishSum(sumBytes(v.payload(), v.payloadLength(), acc));
}

void rewriteAddress(const View &v, quint8 *field, const Addr &to, quint8 *transportSum, bool partial) {
    const quint8 *after = to.bytes(v.v6);
    // The IPv4 header sum is kept complete even when the transport sum is partial. Both
    // adjustments read the old address from field, so the copy comes last.
    if (!v.v6)
        adjustSum(v.ip + 10, field, after, 4);
    adjustSum(transportSum, field, after, v.addressSize(), partial);
    std::memcpy(field, after, static_cast<size_t>(v.addressSize()));
}

void rewritePort(quint8 *field, quint16 value, quint8 *transportSum, bool partial) {
    quint8 after[2];
    store16(after, value);
    // A partial sum covers the pseudo header only; the ports are summed later.
    if (!partial)
        adjustSum(transportSum, field, after, 2);
    std::memcpy(field, after, 2);
}

QByteArray build(bool v6, quint8 protocol, const Addr &from, const Addr &to, const QByteArray &transport,
                 int sumAt) {
    const int header = v6 ? 40 : 20;
    if (header + transport.size() > maxPacket)
        return {};
    // Zero filling matters: the IPv4 header sum is taken with its own field at 0. The transport
    // bytes passed in need 0 at sumAt for the same reason.
    QByteArray packet(header + transport.size(), '\0');
    auto *p = reinterpret_cast<quint8 *>(packet.data());
    if (v6) {
        p[0] = 0x60;
        store16(p + 4, static_cast<quint16>(transport.size()));
        p[6] = protocol;
        p[7] = 64;
        std::memcpy(p + 8, from.bytes(true), 16);
        std::memcpy(p + 24, to.bytes(true), 16);
    } else {
        p[0] = 0x45;
        store16(p + 2, static_cast<quint16>(packet.size()));
        p[8] = 64;
        p[9] = protocol;
        std::memcpy(p + 12, from.bytes(false), 4);
        std::memcpy(p + 16, to.bytes(false), 4);
        store16(p + 10, finishSum(sumBytes(p, 20)));
    }
    std::memcpy(p + header, transport.constData(), static_cast<size_t>(transport.size()));
    if (sumAt >= 0) {
        View v;
        v.ip = p;
        v.length = static_cast<int>(packet.size());
        v.v6 = v6;
        v.transport = header;
        v.protocol = protocol;
        quint16 sum = transportSum(v);
        // UDP's 0 means "no checksum": all ones stands for it.
        if (sum == 0 && protocol == udp)
            sum = 0xffff;
        store16(p + header + sumAt, sum);
    }
    return packet;
}

QByteArray udpPacket(const Tuple &t, const QByteArray &payload) {
    // The larger IPv6 header is assumed for both families, so the payload limit is 65535 - 40 - 8
    // = 65487 bytes.
    if (8 + payload.size() > maxPacket - 40)
        return {};
    QByteArray datagram(8, '\0');
    auto *u = reinterpret_cast<quint8 *>(datagram.data());
    store16(u, t.sourcePort);
    store16(u + 2, t.port);
    store16(u + 4, static_cast<quint16>(8 + payload.size()));
    datagram += payload;
    return build(t.v6, udp, t.source, t.destination, datagram, 6);
}

QByteArray unreachable(const View &v, quint8 code) {
    const Addr from = Addr::at(v.source(), v.v6), to = Addr::at(v.destination(), v.v6);
    const quint8 type = v.payloadLength() >= 1 ? v.payload()[0] : 0;
    // Of ICMPv4 only an echo request (8) may be answered, of ICMPv6 only types from 128 up, the
    // informational ones. An ICMP packet without payload counts as an error.
    const bool error =
        v.v6 ? v.protocol == icmp6 && (v.payloadLength() < 1 || type < 128) : v.protocol == icmp && type != 8;
    if (error || to.group(v.v6) || from.group(v.v6) || from.unspecified(v.v6))
        return {};
    // Leaves room for the new IP header and 8 ICMP bytes: a 1500-byte IPv6 packet is cut to 1232,
    // for an answer of 1280.
    const int quoted = std::min(v.length, v.v6 ? 1280 - 48 : 576 - 28);
    QByteArray message(8, '\0');
    message[0] = char(v.v6 ? 1 : 3); // destination unreachable
    message[1] = char(code);
    message.append(reinterpret_cast<const char *>(v.ip), quoted);
    return build(v.v6, v.v6 ? icmp6 : icmp, to, from, message, 2);
}

} // namespace kerravo::corepeer::tunpacket

namespace kerravo::corepeer {

using namespace tunpacket;

std::optional<TunDatagram> TunDatagram::parse(const quint8 *packet, int length) {
    View v;
    QString why;
    // Only read: the view's pointer is not written through.
    if (!tunpacket::parse(const_cast<quint8 *>(packet), length, v, why) || v.protocol != udp ||
        v.payloadLength() < 8)
        return std::nullopt;
    const int udpLength = load16(v.payload() + 4);
    // A UDP length shorter than the IP payload is accepted and the bytes past it are dropped; 8
    // means an empty payload.
    if (udpLength < 8 || udpLength > v.payloadLength())
        return std::nullopt;
    const Tuple t = v.tuple();
    if (t.port == 0 || t.sourcePort == 0)
        return std::nullopt;
    TunDatagram out;
    out.source = t.source.host(v.v6);
    out.destination = t.destination.host(v.v6);
    out.sourcePort = t.sourcePort;
    out.port = t.port;
    out.payload = QByteArray(reinterpret_cast<const char *>(v.payload() + 8), udpLength - 8);
    return out;
}

QByteArray TunDatagram::packet() const {
    const bool v6 = source.protocol() == QAbstractSocket::IPv6Protocol;
    return udpPacket({Addr::of(source), Addr::of(destination), sourcePort, port, v6}, payload);
}

QByteArray TunDatagram::refusal() const {
    if (source.isNull() || destination.isNull())
        return {};
    // Rebuilt and parsed to get a View that unreachable can quote; v points into datagram, which
    // must live until then.
    QByteArray datagram = packet();
    View v;
    QString why;
    if (datagram.isEmpty() ||
        !tunpacket::parse(reinterpret_cast<quint8 *>(datagram.data()), int(datagram.size()), v, why))
        return {};
    return unreachable(v, v.v6 ? portUnreachable6 : portUnreachable4);
}

} // namespace kerravo::corepeer
