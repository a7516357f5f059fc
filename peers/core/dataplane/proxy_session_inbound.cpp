// The inbound hand-shakes: SOCKS5 (CONNECT and UDP ASSOCIATE), SOCKS4 and
// SOCKS4a requests, an HTTP proxy request (CONNECT or a plain one in absolute
// form), and the destination the system kept for redirected and transparently
// taken streams.

#include "proxy_session.h"

#include "data_plane.h"
#include "socks_udp_relay.h"

#include <QHostAddress>
#include <QUrl>

#include <cstring>

#include <netinet/in.h>
#include <sys/socket.h>

namespace kerravo::corepeer {

namespace {
// A user id or a name longer than this is no SOCKS4 client's.
constexpr qsizetype maxSocks4Field = 255;
// The socket options of netfilter's connection tracking that give a
// redirected stream's first destination (the same number for IPv4 and IPv6).
constexpr int originalDestination = 80;

// "host:port" or "[v6]:port" of a CONNECT target.
bool splitAuthority(const QString &authority, QString &host, quint16 &port) {
    QString h;
    QString p;
    if (authority.startsWith(QLatin1Char('['))) {
        const qsizetype close = authority.indexOf(QLatin1Char(']'));
        if (close < 0 || authority.mid(close + 1, 1) != QLatin1String(":"))
            return false;
        h = authority.mid(1, close - 1);
        p = authority.mid(close + 2);
    } else {
        const qsizetype colon = authority.lastIndexOf(QLatin1Char(':'));
        if (colon <= 0)
            return false;
        h = authority.left(colon);
        p = authority.mid(colon + 1);
    }
    bool ok = false;
    const uint value = p.toUInt(&ok);
    if (!ok || value == 0 || value > 65535 || h.isEmpty())
        return false;
    host = h;
    port = static_cast<quint16>(value);
    return true;
}
} // namespace

QCoro::Task<bool> ProxySession::readSocks4Request() {
    inbound_ = Inbound::Socks4;
    QByteArray &in = client_.inbox();
    // VN CD DSTPORT(2) DSTIP(4) USERID NUL [HOST NUL]
    const bool head = co_await client_.fill(8);
    if (!head)
        co_return false;
    const auto *bytes = reinterpret_cast<const uchar *>(in.constData());
    if (bytes[1] != 0x01) { // only CONNECT
        refuse(0, 0);
        co_return false;
    }
    const quint16 port = static_cast<quint16>(bytes[2] << 8 | bytes[3]);
    const quint32 ip = quint32(bytes[4]) << 24 | quint32(bytes[5]) << 16 | quint32(bytes[6]) << 8 | bytes[7];
    // SOCKS4a: 0.0.0.x (x not 0) says a name follows the user id.
    const bool named = (ip & 0xffffff00u) == 0 && (ip & 0xffu) != 0;
    qsizetype userEnd = -1;
    qsizetype nameEnd = -1;
    for (;;) {
        userEnd = in.indexOf('\0', 8);
        if (userEnd >= 0 && named)
            nameEnd = in.indexOf('\0', userEnd + 1);
        if (userEnd >= 0 && (!named || nameEnd >= 0))
            break;
        const qsizetype open = userEnd < 0 ? in.size() - 8 : in.size() - userEnd - 1;
        if (open > maxSocks4Field) {
            refuse(0, 0);
            co_return false;
        }
        const bool more = co_await client_.readMore();
        if (!more)
            co_return false;
    }
    if (userEnd - 8 > maxSocks4Field || (named && nameEnd - userEnd - 1 > maxSocks4Field)) {
        refuse(0, 0);
        co_return false;
    }
    QString host;
    if (named)
        host = QString::fromUtf8(in.mid(userEnd + 1, nameEnd - userEnd - 1));
    else
        host = QHostAddress(ip).toString();
    in.remove(0, (named ? nameEnd : userEnd) + 1);
    if (port == 0 || host.isEmpty()) {
        refuse(0, 0);
        co_return false;
    }
    const QHostAddress address(host);
    if (address.isNull()) {
        dest_.host = host;
    } else {
        dest_.host.clear();
        dest_.ip = address;
    }
    dest_.port = port;
    co_return true;
}

bool ProxySession::takeKeptDestination() {
    const int fd = client_.descriptor();
    sockaddr_storage address{};
    socklen_t size = sizeof(address);
    bool ok = false;
    if (entry_ == Entry::Redir) {
        // The address the stream had before the system's redirect rule.
        ok = ::getsockopt(fd, SOL_IP, originalDestination, &address, &size) == 0;
        if (!ok) {
            size = sizeof(address);
            ok = ::getsockopt(fd, SOL_IPV6, originalDestination, &address, &size) == 0;
        }
        inbound_ = Inbound::Redir;
    } else {
        // A transparent socket's own end is the address the client asked for.
        ok = ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) == 0;
        inbound_ = Inbound::Tproxy;
    }
    if (!ok)
        return false;
    const FdStream::End end = FdStream::endAt(address);
    if (end.first.isNull() || end.second == 0)
        return false;
    dest_.host.clear();
    dest_.ip = end.first;
    dest_.port = end.second;
    return true;
}

QCoro::Task<bool> ProxySession::readSocksRequest() {
    inbound_ = Inbound::Socks5;
    QByteArray &in = client_.inbox();
    const bool greeted = co_await client_.fill(2);
    if (!greeted)
        co_return false;
    const qsizetype methods = quint8(in.at(1));
    const bool listed = co_await client_.fill(2 + methods);
    if (!listed)
        co_return false;
    if (!in.mid(2, methods).contains('\x00')) {
        closeWith(QByteArray("\x05\xff", 2));
        co_return false;
    }
    in.remove(0, 2 + methods);
    if (!client_.send(QByteArray("\x05\x00", 2)))
        co_return false;
    const bool asked = co_await client_.fill(4);
    if (!asked || in.at(0) != 0x05)
        co_return false;
    // CONNECT, and UDP ASSOCIATE (whose address is where the client's
    // datagrams will come from, all zeros when it does not know yet).
    const bool associate = in.at(1) == 0x03;
    if (in.at(1) != 0x01 && !associate) {
        refuse(0, 0x07);
        co_return false;
    }
    // The whole request with its port, by the type of its address.
    qsizetype size = 0;
    switch (in.at(3)) {
    case 0x01:
        size = 4 + 4 + 2;
        break;
    case 0x03: {
        const bool named = co_await client_.fill(5);
        if (!named || in.at(4) == 0)
            co_return false;
        size = 5 + quint8(in.at(4)) + 2;
        break;
    }
    case 0x04:
        size = 4 + 16 + 2;
        break;
    default:
        refuse(0, 0x08);
        co_return false;
    }
    const bool whole = co_await client_.fill(size);
    if (!whole)
        co_return false;
    QString host;
    if (in.at(3) == 0x01) {
        const auto *a = reinterpret_cast<const uchar *>(in.constData() + 4);
        host = QHostAddress(quint32(a[0]) << 24 | quint32(a[1]) << 16 | quint32(a[2]) << 8 | quint32(a[3]))
                   .toString();
    } else if (in.at(3) == 0x03) {
        host = QString::fromUtf8(in.mid(5, quint8(in.at(4))));
    } else {
        host = QHostAddress(reinterpret_cast<const quint8 *>(in.constData() + 4)).toString();
    }
    const quint16 p = static_cast<quint16>(quint8(in.at(size - 2)) << 8 | quint8(in.at(size - 1)));
    in.remove(0, size);
    if (associate) {
        associate_ = true;
        dest_.port = p;
        co_return true;
    }
    if (p == 0 || host.isEmpty()) {
        refuse(0, 0x01);
        co_return false;
    }
    setDestination(host, p);
    co_return true;
}

QCoro::Task<> ProxySession::associate() {
    limit_.stop();
    QPointer<ProxySession> self(this);
    sourceIp_ = client_.peerAddress().toString();
    sourcePort_ = QString::number(client_.peerPort());
    const QString from = hostPort(sourceIp_, client_.peerPort());
    auto *relay = new SocksUdpRelay(plane_, client_.peerAddress(), dest_.port, listenerName(), this);
    QString error;
    if (!relay->open(client_.localAddress(), error)) {
        plane_->log(LogLevel::warning,
                    QStringLiteral("[UDP] %1 socks5 UDP associate refused: %2").arg(from, error));
        refuse(0, 0x01);
        co_return;
    }
    if (!client_.send(relay->reply())) {
        finish();
        co_return;
    }
    if (plane_->logs(LogLevel::debug))
        plane_->log(LogLevel::debug,
                    QStringLiteral("[UDP] %1 socks5 UDP associate at %2").arg(from, relay->boundText()));
    // The association lasts while its control connection does; what the
    // client sends there means nothing.
    for (;;) {
        const bool more = co_await client_.readMore();
        if (!self || finished_)
            co_return;
        if (!more)
            break;
        client_.inbox().clear();
    }
    finish();
}

QCoro::Task<bool> ProxySession::readHttpRequest() {
    inbound_ = Inbound::Http;
    bool malformed = false;
    const bool read = co_await readHead(client_, request_, malformed);
    if (finished_)
        co_return false;
    if (!read || !request_.first[2].startsWith("HTTP/")) {
        if (malformed || read)
            refuse(400, 0);
        co_return false;
    }
    const QByteArray &method = request_.first[0];
    if (method == "CONNECT") {
        inbound_ = Inbound::HttpConnect;
        QString host;
        quint16 port = 0;
        if (!splitAuthority(QString::fromUtf8(request_.first[1]), host, port)) {
            refuse(400, 0);
            co_return false;
        }
        setDestination(host, port);
        co_return true;
    }
    // A proxy is asked in absolute form: each request names its origin.
    const QUrl url(QString::fromUtf8(request_.first[1]), QUrl::StrictMode);
    const int port = url.port(80);
    if (!url.isValid() || url.scheme() != QLatin1String("http") || url.host().isEmpty() || port <= 0 ||
        port > 65535) {
        refuse(400, 0);
        co_return false;
    }
    requestHost_ = url.host();
    requestPort_ = static_cast<quint16>(port);
    requestPath_ = url.path(QUrl::FullyEncoded).toUtf8();
    if (requestPath_.isEmpty())
        requestPath_ = "/";
    if (url.hasQuery())
        requestPath_ += '?' + url.query(QUrl::FullyEncoded).toUtf8();
    co_return true;
}

} // namespace kerravo::corepeer
