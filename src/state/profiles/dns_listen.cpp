/*
 * Reads a listen text as an IP host and a port and builds the address the DNS listener uses; both
 * public functions rely on split, so a text one refuses is the text the other replaces by the
 * default.
 */
#include "state/profiles/dns_listen.h"

#include "models/clash_config.h"

#include <QHostAddress>

#include <optional>

namespace kerravo {

namespace {

struct HostPort {
    QString host; // without brackets
    uint port = 0;
};

std::optional<HostPort> split(const QString &raw) {
    const QString text = raw.trimmed();
    // The last colon marks the port: "[::1]:53" gives "[::1]" and "53", while a bare "::1" leaves
    // the host ":" and is refused below.
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon < 0)
        return std::nullopt;
    QString host = text.left(colon);
    const QString portText = text.mid(colon + 1);
    bool ok = false;
    const uint port = portText.toUInt(&ok);
    if (!ok || port > 65535 || portText.startsWith(QLatin1Char('+')))
        return std::nullopt;
    const bool bracketed = host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'));
    if (bracketed)
        host = host.mid(1, host.size() - 2);
    if (!host.isEmpty()) {
        const QHostAddress address(host);
        if (address.isNull() || address.protocol() == QAbstractSocket::IPv6Protocol) {
            // A name such as "localhost" parses to a null address and ends here too.
            if (!bracketed || address.protocol() != QAbstractSocket::IPv6Protocol)
                return std::nullopt;
        } else if (bracketed) {
            return std::nullopt;
        }
    }
    return HostPort{host, port};
}

} // namespace

bool isDnsListenAddress(const QString &text) {
    return split(text).has_value();
}

QString dnsListenAddressUsed(const QString &text, bool allowLan) {
    std::optional<HostPort> hp = split(text);
    if (!hp)
        hp = split(Dns{}.listen);
    QString host = hp->host;
    if (!allowLan)
        host = QStringLiteral("127.0.0.1");
    else if (host.isEmpty())
        host = QStringLiteral("0.0.0.0");
    // split took the brackets off; without them the port's colon would blur into an IPv6 host.
    if (host.contains(QLatin1Char(':')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    return host + QLatin1Char(':') + QString::number(hp->port);
}

} // namespace kerravo
