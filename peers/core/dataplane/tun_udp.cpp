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

QByteArray TunDatagram::packet() const {
    const bool v6 = source.protocol() == QAbstractSocket::IPv6Protocol;
    const int headerLength = v6 ? 40 : 20;
    const int udpLength = udpHeader + int(payload.size());
    if (headerLength + udpLength > maxPacket)
        return {};
    QByteArray packet(headerLength + udpLength, '\0');
    auto *p = reinterpret_cast<quint8 *>(packet.data());
    quint32 acc = 0;
    if (v6) {
        p[0] = 0x60;
        store16(p + 4, quint16(udpLength));
        p[6] = 17;
        p[7] = 64;
        const Q_IPV6ADDR from = source.toIPv6Address(), to = destination.toIPv6Address();
        std::memcpy(p + 8, from.c, 16);
        std::memcpy(p + 24, to.c, 16);
        acc = sumBytes(p + 8, 32);
    } else {
        p[0] = 0x45;
        store16(p + 2, quint16(packet.size()));
        p[8] = 64;
        p[9] = 17;
        qToBigEndian(source.toIPv4Address(), p + 12);
        qToBigEndian(destination.toIPv4Address(), p + 16);
        store16(p + 10, finishSum(sumBytes(p, 20)));
        acc = sumBytes(p + 12, 8);
    }
    quint8 *u = p + headerLength;
    store16(u, sourcePort);
    store16(u + 2, port);
    store16(u + 4, quint16(udpLength));
    std::memcpy(u + udpHeader, payload.constData(), size_t(payload.size()));
    acc += 17 + quint32(udpLength);
    const quint16 sum = finishSum(sumBytes(u, udpLength, acc));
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
    const int headerLength = v6 ? 40 : 20;
    const int messageLength = 8 + int(quoted.size());
    QByteArray out(headerLength + messageLength, '\0');
    auto *p = reinterpret_cast<quint8 *>(out.data());
    quint8 *icmp = p + headerLength;
    icmp[0] = v6 ? 1 : 3; // destination unreachable
    icmp[1] = v6 ? 4 : 3; // port unreachable
    std::memcpy(icmp + 8, quoted.constData(), size_t(quoted.size()));
    if (v6) {
        p[0] = 0x60;
        store16(p + 4, quint16(messageLength));
        p[6] = 58;
        p[7] = 64;
        const Q_IPV6ADDR from = destination.toIPv6Address(), to = source.toIPv6Address();
        std::memcpy(p + 8, from.c, 16);
        std::memcpy(p + 24, to.c, 16);
        const quint32 pseudo = sumBytes(p + 8, 32) + 58 + quint32(messageLength);
        store16(icmp + 2, finishSum(sumBytes(icmp, messageLength, pseudo)));
    } else {
        p[0] = 0x45;
        store16(p + 2, quint16(out.size()));
        p[8] = 64;
        p[9] = 1;
        qToBigEndian(destination.toIPv4Address(), p + 12);
        qToBigEndian(source.toIPv4Address(), p + 16);
        store16(p + 10, finishSum(sumBytes(p, 20)));
        store16(icmp + 2, finishSum(sumBytes(icmp, messageLength)));
    }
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
