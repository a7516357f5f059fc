#include "tun_udp.h"

#include <QtEndian>

#include <cstring>

namespace kerravo::corepeer {

namespace {
constexpr int udpHeader = 8;
constexpr int maxPacket = 65535;

quint16 load16(const quint8 *p) {
    return qFromBigEndian<quint16>(p);
}
void store16(quint8 *p, quint16 v) {
    qToBigEndian(v, p);
}

quint32 sumBytes(const quint8 *p, int length, quint32 acc = 0) {
    for (int i = 0; i + 1 < length; i += 2)
        acc += load16(p + i);
    if (length & 1)
        acc += quint32(p[length - 1]) << 8;
    return acc;
}
quint16 finishSum(quint32 acc) {
    while (acc >> 16)
        acc = (acc & 0xffffu) + (acc >> 16);
    return static_cast<quint16>(~acc & 0xffffu);
}
} // namespace

std::optional<TunDatagram> TunDatagram::parse(const quint8 *data, int length) {
    if (length < 1)
        return std::nullopt;
    TunDatagram out;
    int headerLength = 0;
    int total = 0;
    if ((data[0] >> 4) == 4) {
        headerLength = (data[0] & 0x0f) * 4;
        if (length < 20 || headerLength < 20 || data[9] != 17 || (load16(data + 6) & 0x3fff) != 0)
            return std::nullopt;
        total = load16(data + 2);
        out.source = QHostAddress(qFromBigEndian<quint32>(data + 12));
        out.destination = QHostAddress(qFromBigEndian<quint32>(data + 16));
    } else if ((data[0] >> 4) == 6) {
        headerLength = 40;
        if (length < 40 || data[6] != 17)
            return std::nullopt;
        total = 40 + load16(data + 4);
        out.source = QHostAddress(data + 8);
        out.destination = QHostAddress(data + 24);
    } else {
        return std::nullopt;
    }
    if (total > length || total < headerLength + udpHeader)
        return std::nullopt;
    const quint8 *udp = data + headerLength;
    const int udpLength = load16(udp + 4);
    if (udpLength < udpHeader || udpLength > total - headerLength)
        return std::nullopt;
    out.sourcePort = load16(udp);
    out.port = load16(udp + 2);
    if (out.port == 0 || out.sourcePort == 0)
        return std::nullopt;
    out.payload = QByteArray(reinterpret_cast<const char *>(udp + udpHeader), udpLength - udpHeader);
    return out;
}

namespace {
// An IP packet of `protocol` from `from` to `to` with room for `payloadLength`
// bytes after its header, which is written whole; `pseudo` gets the sum of
// the pseudo-header the transport's checksum covers.
QByteArray ipPacket(quint8 protocol, const QHostAddress &from, const QHostAddress &to, int payloadLength,
                    quint32 &pseudo) {
    const bool v6 = from.protocol() == QAbstractSocket::IPv6Protocol;
    const int headerLength = v6 ? 40 : 20;
    if (headerLength + payloadLength > maxPacket)
        return {};
    QByteArray packet(headerLength + payloadLength, '\0');
    auto *p = reinterpret_cast<quint8 *>(packet.data());
    if (v6) {
        p[0] = 0x60;
        store16(p + 4, quint16(payloadLength));
        p[6] = protocol;
        p[7] = 64;
        const Q_IPV6ADDR a = from.toIPv6Address(), b = to.toIPv6Address();
        std::memcpy(p + 8, a.c, 16);
        std::memcpy(p + 24, b.c, 16);
        pseudo = sumBytes(p + 8, 32) + protocol + quint32(payloadLength);
    } else {
        p[0] = 0x45;
        store16(p + 2, quint16(packet.size()));
        p[8] = 64;
        p[9] = protocol;
        qToBigEndian(from.toIPv4Address(), p + 12);
        qToBigEndian(to.toIPv4Address(), p + 16);
        store16(p + 10, finishSum(sumBytes(p, 20)));
        pseudo = sumBytes(p + 12, 8) + protocol + quint32(payloadLength);
    }
    return packet;
}
} // namespace

QByteArray TunDatagram::packet() const {
    const int udpLength = udpHeader + int(payload.size());
    quint32 pseudo = 0;
    QByteArray packet = ipPacket(17, source, destination, udpLength, pseudo);
    if (packet.isEmpty())
        return {};
    quint8 *u = reinterpret_cast<quint8 *>(packet.data()) + (packet.size() - udpLength);
    store16(u, sourcePort);
    store16(u + 2, port);
    store16(u + 4, quint16(udpLength));
    std::memcpy(u + udpHeader, payload.constData(), size_t(payload.size()));
    const quint16 sum = finishSum(sumBytes(u, udpLength, pseudo));
    store16(u + 6, sum == 0 ? 0xffff : sum);
    return packet;
}

QByteArray TunDatagram::refusal() const {
    const bool v6 = source.protocol() == QAbstractSocket::IPv6Protocol;
    if (source.isNull() || destination.isNull() || source.isMulticast() || destination.isMulticast() ||
        (!v6 && (destination == QHostAddress::Broadcast || source.toIPv4Address() == 0)))
        return {};
    // As much of the datagram as the smallest link carries.
    const QByteArray quoted = packet().left(v6 ? 1280 - 48 : 576 - 28);
    if (quoted.isEmpty())
        return {};
    const int messageLength = 8 + int(quoted.size());
    quint32 pseudo = 0;
    QByteArray out = ipPacket(v6 ? 58 : 1, destination, source, messageLength, pseudo);
    quint8 *icmp = reinterpret_cast<quint8 *>(out.data()) + (out.size() - messageLength);
    icmp[0] = v6 ? 1 : 3; // destination unreachable
    icmp[1] = v6 ? 4 : 3; // port unreachable
    std::memcpy(icmp + 8, quoted.constData(), size_t(quoted.size()));
    // ICMPv6 covers the pseudo-header, ICMP only itself.
    store16(icmp + 2, finishSum(sumBytes(icmp, messageLength, v6 ? pseudo : 0)));
    return out;
}

TunUdp::TunUdp(DataPlane *plane, QObject *parent)
    : QObject(parent),
      flows_(
          plane,
          [this](const UdpFlows::Client &client, const Destination &from, QByteArray payload) {
              TunDatagram answer;
              answer.source = from.ip;
              answer.sourcePort = from.port;
              answer.destination = client.ip;
              answer.port = client.port;
              answer.payload = std::move(payload);
              const QByteArray packet = answer.packet();
              if (!packet.isEmpty() && toDevice_)
                  toDevice_(packet);
          },
          this) {
    // A refused datagram is answered at once, so the application need not
    // wait out its own time limit.
    flows_.setRefused(
        [this](const UdpFlows::Client &client, const Destination &to, const QByteArray &payload) {
            TunDatagram refused;
            refused.source = client.ip;
            refused.sourcePort = client.port;
            refused.destination = to.ip;
            refused.port = to.port;
            refused.payload = payload;
            const QByteArray packet = refused.refusal();
            if (!packet.isEmpty() && toDevice_)
                toDevice_(packet);
        });
}

void TunUdp::take(const QByteArray &packet, std::function<void(QByteArray)> toDevice) {
    std::optional<TunDatagram> datagram =
        TunDatagram::parse(reinterpret_cast<const quint8 *>(packet.constData()), int(packet.size()));
    if (!datagram)
        return;
    toDevice_ = std::move(toDevice);
    Destination to;
    to.ip = datagram->destination;
    to.port = datagram->port;
    flows_.send({datagram->source, datagram->sourcePort}, to, std::move(datagram->payload));
}

} // namespace kerravo::corepeer
