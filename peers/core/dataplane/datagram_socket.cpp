/*
 * Wraps one non-blocking UDP descriptor and feeds what arrives on it to a callback from the event
 * loop. connectTo and bindTo both create the descriptor through the same open step, so either may
 * come first, and sends and address queries report failure or an empty value until one of them has
 * run. Reading is driven by a socket notifier set up with the descriptor, which makes readAll
 * drain the queue in bounded turns. Two helpers translate between Qt addresses and the kernel's
 * structures in both directions.
 */
#include "datagram_socket.h"

#include "socket_io.h"

#include <QPointer>

#include <cerrno>
#include <cstring>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kerravo::corepeer {

namespace {
// A UDP length field has 16 bits, so a buffer of this size takes a whole datagram without cutting
// it.
constexpr int maxDatagram = 65535;

QString systemError() {
    return QString::fromLocal8Bit(strerror(errno));
}

// Whatever is not IPv4 takes the IPv6 branch, an address of no set protocol included. The returned
// length must go to the system call together with `out`, since it differs by family.
socklen_t toSockaddr(const QHostAddress &address, quint16 port, sockaddr_storage &out) {
    std::memset(&out, 0, sizeof out);
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        auto *in = reinterpret_cast<sockaddr_in *>(&out);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        in->sin_addr.s_addr = htonl(address.toIPv4Address());
        return sizeof(sockaddr_in);
    }
    auto *in6 = reinterpret_cast<sockaddr_in6 *>(&out);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    const Q_IPV6ADDR v6 = address.toIPv6Address();
    std::memcpy(&in6->sin6_addr, v6.c, 16);
    return sizeof(sockaddr_in6);
}

QHostAddress fromSockaddr(const sockaddr_storage &in, quint16 &port) {
    if (in.ss_family == AF_INET) {
        const auto *v4 = reinterpret_cast<const sockaddr_in *>(&in);
        port = ntohs(v4->sin_port);
        return QHostAddress(ntohl(v4->sin_addr.s_addr));
    }
    const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(&in);
    port = ntohs(v6->sin6_port);
    QHostAddress address(reinterpret_cast<const quint8 *>(&v6->sin6_addr));
    // A v4-mapped peer of a dual-stack socket is an IPv4 peer.
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    return mapped ? QHostAddress(v4) : address;
}
} // namespace

DatagramSocket::DatagramSocket(QObject *parent) : QObject(parent) {}

// The notifier has no parent, so it is deleted here, and before the close: it must not go on
// watching a number the system may hand to another file.
DatagramSocket::~DatagramSocket() {
    delete notifier_;
    if (fd_ >= 0)
        ::close(fd_);
}

// Keeps a descriptor that is already there, so bindTo followed by connectTo works on one socket;
// `family` counts only when it is created.
bool DatagramSocket::open(int family) {
    if (fd_ >= 0)
        return true;
    fd_ = ::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        error_ = systemError();
        return false;
    }
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read);
    QObject::connect(notifier_, &QSocketNotifier::activated, this, [this] { readAll(); });
    return true;
}

// Connecting a datagram socket sends nothing. It fixes the peer for send() and makes the kernel
// pass on datagrams from that peer alone.
bool DatagramSocket::connectTo(const QHostAddress &address, quint16 port) {
    sockaddr_storage to;
    const socklen_t size = toSockaddr(address, port, to);
    if (!open(to.ss_family))
        return false;
    if (::connect(fd_, reinterpret_cast<const sockaddr *>(&to), size) < 0) {
        error_ = QStringLiteral("connect to %1: %2").arg(hostPort(address.toString(), port), systemError());
        return false;
    }
    return true;
}

bool DatagramSocket::bindTo(const QHostAddress &address, quint16 port) {
    sockaddr_storage at;
    const socklen_t size = toSockaddr(address, port, at);
    if (!open(at.ss_family))
        return false;
    if (::bind(fd_, reinterpret_cast<const sockaddr *>(&at), size) < 0) {
        error_ = QStringLiteral("bind %1: %2").arg(hostPort(address.toString(), port), systemError());
        return false;
    }
    return true;
}

// True means the kernel took the datagram, not that it arrived. A full queue gives false, and
// `error()` is left as it was.
bool DatagramSocket::send(QByteArrayView datagram) {
    return fd_ >= 0 && ::send(fd_, datagram.data(), size_t(datagram.size()), MSG_NOSIGNAL) >= 0;
}

bool DatagramSocket::sendTo(QByteArrayView datagram, const QHostAddress &address, quint16 port) {
    if (fd_ < 0)
        return false;
    sockaddr_storage to;
    QHostAddress peer = address;
    // A socket of the other family reaches an IPv4 peer through its mapped form.
    sockaddr_storage own;
    socklen_t ownSize = sizeof own;
    if (::getsockname(fd_, reinterpret_cast<sockaddr *>(&own), &ownSize) == 0 && own.ss_family == AF_INET6 &&
        peer.protocol() == QAbstractSocket::IPv4Protocol)
        peer = QHostAddress(QStringLiteral("::ffff:") + peer.toString());
    const socklen_t size = toSockaddr(peer, port, to);
    return ::sendto(fd_, datagram.data(), size_t(datagram.size()), MSG_NOSIGNAL,
                    reinterpret_cast<const sockaddr *>(&to), size) >= 0;
}

QHostAddress DatagramSocket::localAddress() const {
    sockaddr_storage own;
    socklen_t size = sizeof own;
    quint16 port = 0;
    if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr *>(&own), &size) < 0)
        return {};
    return fromSockaddr(own, port);
}

// After a bind to port 0 this tells the port the kernel chose.
quint16 DatagramSocket::localPort() const {
    sockaddr_storage own;
    socklen_t size = sizeof own;
    quint16 port = 0;
    if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr *>(&own), &size) < 0)
        return 0;
    fromSockaddr(own, port);
    return port;
}

void DatagramSocket::readAll() {
    thread_local QByteArray buffer(maxDatagram, Qt::Uninitialized);
    // The handler may delete this object; the loop tests `self` before it touches a member again.
    QPointer<DatagramSocket> self(this);
    // A bounded turn: other sockets of the loop get theirs.
    for (int i = 0; i < 64 && self; ++i) {
        sockaddr_storage from;
        socklen_t size = sizeof from;
        const ssize_t n = ::recvfrom(fd_, buffer.data(), size_t(buffer.size()), 0,
                                     reinterpret_cast<sockaddr *>(&from), &size);
        if (n < 0) {
            // An ICMP error for an earlier datagram is reported here once;
            // the flow goes on (the peer may come up).
            if (errno == ECONNREFUSED || errno == EHOSTUNREACH || errno == ENETUNREACH)
                continue;
            // Usually the queue is simply empty (EAGAIN). Datagrams left after a full turn make
            // the notifier fire again.
            return;
        }
        quint16 port = 0;
        const QHostAddress address = fromSockaddr(from, port);
        if (onDatagram)
            onDatagram(QByteArray(buffer.constData(), n), address, port);
    }
}

} // namespace kerravo::corepeer
