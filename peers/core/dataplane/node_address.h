#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>

namespace kerravo::corepeer {

// How a protocol writes the destination it asks a node for.
enum class AddressStyle {
    Socks,          // type (1 IPv4, 3 name, 4 IPv6), address, port — Shadowsocks, Trojan
    PortThenAddress // port, type (1 IPv4, 2 name, 3 IPv6), address — VMess, VLESS
};

// Empty when the name is too long to be written.
inline QByteArray encodeAddress(const QString &host, quint16 port, AddressStyle style) {
    const bool socks = style == AddressStyle::Socks;
    QByteArray address;
    const QHostAddress ip(host);
    if (ip.protocol() == QAbstractSocket::IPv4Protocol) {
        address += char(1);
        const quint32 v4 = ip.toIPv4Address();
        for (int shift = 24; shift >= 0; shift -= 8)
            address += char((v4 >> shift) & 0xff);
    } else if (ip.protocol() == QAbstractSocket::IPv6Protocol) {
        address += char(socks ? 4 : 3);
        const Q_IPV6ADDR v6 = ip.toIPv6Address();
        address += QByteArray(reinterpret_cast<const char *>(v6.c), 16);
    } else {
        const QByteArray name = host.toUtf8();
        if (name.isEmpty() || name.size() > 255)
            return {};
        address += char(socks ? 3 : 2);
        address += char(name.size());
        address += name;
    }
    QByteArray portBytes;
    portBytes += char(port >> 8);
    portBytes += char(port & 0xff);
    return socks ? address + portBytes : portBytes + address;
}

} // namespace kerravo::corepeer
