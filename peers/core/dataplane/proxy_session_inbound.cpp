// The hand-shakes of the single-purpose ports: SOCKS4 and SOCKS4a requests,
// and the destination the system kept for redirected and transparently
// taken streams.

#include "proxy_session.h"

#include <QHostAddress>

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

} // namespace kerravo::corepeer
