#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>

#include <arpa/inet.h>

namespace kerravo::corepeer {

// How a protocol writes the destination it asks a node for.
enum class AddressStyle {
    Socks,          // type (1 IPv4, 3 name, 4 IPv6), address, port — Shadowsocks, Trojan
    PortThenAddress // port, type (1 IPv4, 2 name, 3 IPv6), address — VMess, VLESS
};

// `address` with the port after it (SOCKS style) or before it.
inline QByteArray withPort(QByteArray address, quint16 port, bool after) {
    const char bytes[2] = {char(port >> 8), char(port & 0xff)};
    if (after)
        return address.append(bytes, 2);
    return address.prepend(bytes, 2);
}

// Empty when the name is too long to be written.
inline QByteArray encodeAddress(const QString &host, quint16 port, AddressStyle style) {
    const bool socks = style == AddressStyle::Socks;
    const QByteArray text = host.toUtf8();
    QByteArray address;
    address.reserve(text.size() + 4);
    // A dotted IPv4 address, the most common target, is read without
    // QHostAddress; a text with a NUL in it takes the general way.
    in_addr quad{};
    if (!text.contains('\0') && ::inet_pton(AF_INET, text.constData(), &quad) == 1) {
        address += char(1);
        address += QByteArrayView(reinterpret_cast<const char *>(&quad.s_addr), 4);
        return withPort(std::move(address), port, socks);
    }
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
        if (text.isEmpty() || text.size() > 255)
            return {};
        address += char(socks ? 3 : 2);
        address += char(text.size());
        address += text;
    }
    return withPort(std::move(address), port, socks);
}

} // namespace kerravo::corepeer
