/*
 * Plays the two outer ends of a SOCKS5 UDP association: the destination that echoes and the client
 * that asks a proxy for a relay. associate has to succeed first, because it fills in the relay
 * address and port that send writes to; receive then takes the relay's header apart again.
 */
#include "udp_peers.h"

#include "support/run_task.h"

#include <QNetworkDatagram>

namespace kerravo::test {

UdpEcho::UdpEcho(const QHostAddress &at, quint16 port) {
    socket_.bind(at, port);
    QObject::connect(&socket_, &QUdpSocket::readyRead, this, [this] {
        // Reads until nothing is pending, because one readyRead may stand for several datagrams.
        while (socket_.hasPendingDatagrams()) {
            const QNetworkDatagram d = socket_.receiveDatagram();
            senders.append({d.senderAddress(), quint16(d.senderPort())});
            socket_.writeDatagram("echo " + d.data(), d.senderAddress(), quint16(d.senderPort()));
        }
    });
}

SocksUdpClient::SocksUdpClient() {
    // Bound at once, so that associate already has a local port to name.
    udp.bind(QHostAddress::LocalHost, 0);
}

std::optional<int> SocksUdpClient::associate(quint16 proxyPort, bool namePort, int limitMs) {
    control.connectToHost(QHostAddress::LocalHost, proxyPort);
    if (!waitUntil([&] { return control.state() == QAbstractSocket::ConnectedState; }, limitMs))
        return std::nullopt;
    // Version 5, one method, no authentication. The length is given because the literal contains a
    // zero byte.
    control.write(QByteArray("\x05\x01\x00", 3));
    if (!waitUntil([&] { return control.bytesAvailable() >= 2; }, limitMs) ||
        control.read(2) != QByteArray("\x05\x00", 2))
        return std::nullopt;
    const quint16 source = namePort ? udp.localPort() : 0;
    control.write(QByteArray("\x05\x03\x00\x01\x7f\x00\x00\x01", 8) + char(source >> 8) +
                  char(source & 0xff));
    // A reply with an IPv4 address has 4 + 4 + 2 = 10 bytes. A proxy that refuses may close after
    // fewer, and two are enough for the code.
    if (!waitUntil(
            [&] {
                return control.bytesAvailable() >= 10 || control.state() != QAbstractSocket::ConnectedState;
            },
            limitMs) ||
        control.bytesAvailable() < 2)
        return std::nullopt;
    const QByteArray reply = control.read(10);
    // Any other reply leaves relay and relayPort as they were, while its code is still returned.
    if (reply.size() == 10 && reply[0] == 0x05 && reply[3] == 0x01) {
        const auto *a = reinterpret_cast<const uchar *>(reply.constData() + 4);
        relay = QHostAddress(quint32(a[0]) << 24 | quint32(a[1]) << 16 | quint32(a[2]) << 8 | a[3]);
        relayPort = quint16(a[4] << 8 | a[5]);
    }
    return int(quint8(reply[1]));
}

QByteArray SocksUdpClient::datagram(const QString &host, quint16 port, const QByteArray &payload,
                                    char fragment) {
    QByteArray out("\x00\x00", 2);
    out += fragment;
    const QHostAddress ip(host);
    if (ip.protocol() == QAbstractSocket::IPv4Protocol) {
        out += char(1);
        const quint32 v4 = ip.toIPv4Address();
        for (int shift = 24; shift >= 0; shift -= 8)
            out += char((v4 >> shift) & 0xff);
    } else if (ip.protocol() == QAbstractSocket::IPv6Protocol) {
        out += char(4);
        out += QByteArray(reinterpret_cast<const char *>(ip.toIPv6Address().c), 16);
    } else {
        out += char(3);
        // The length is a single byte, so a name may have at most 255 bytes in UTF-8.
        out += char(host.toUtf8().size());
        out += host.toUtf8();
    }
    out += char(port >> 8);
    out += char(port & 0xff);
    return out + payload;
}

bool SocksUdpClient::send(const QString &host, quint16 port, const QByteArray &payload, char fragment) {
    return udp.writeDatagram(datagram(host, port, payload, fragment), relay, relayPort) > 0;
}

std::optional<SocksDatagram> SocksUdpClient::receive(int limitMs) {
    if (!waitUntil([&] { return udp.hasPendingDatagrams(); }, limitMs))
        return std::nullopt;
    const QByteArray d = udp.receiveDatagram().data();
    // Ten bytes is an IPv4 header with no payload. A shorter datagram or a fragment is used up and
    // reported like a timeout.
    if (d.size() < 10 || d[2] != 0)
        return std::nullopt;
    SocksDatagram out;
    qsizetype at = 4;
    if (d[3] == 0x01) {
        const auto *a = reinterpret_cast<const uchar *>(d.constData() + 4);
        out.host =
            QHostAddress(quint32(a[0]) << 24 | quint32(a[1]) << 16 | quint32(a[2]) << 8 | a[3]).toString();
        at += 4;
    } else if (d[3] == 0x04) {
        out.host = QHostAddress(reinterpret_cast<const quint8 *>(d.constData() + 4)).toString();
        at += 16;
    } else {
        // For "localhost" d[4] is 9: the name is bytes 5 to 13, the port 14 and 15, and the
        // payload starts at 16.
        out.host = QString::fromUtf8(d.mid(5, quint8(d[4])));
        at += 1 + quint8(d[4]);
    }
    out.port = quint16(quint8(d[at]) << 8 | quint8(d[at + 1]));
    out.payload = d.mid(at + 2);
    return out;
}

} // namespace kerravo::test
