/*
 * Carries diverted UDP both ways: one transparent socket takes the datagrams, and cached sockets
 * answer in the name of the hosts that were asked. A wake of the notifier runs readable(), which
 * pairs the sender with the first destination the kernel reports, drops what would loop back and
 * hands the rest to flows_. Answers come through the callback set in the constructor to reply(),
 * which finds or opens the socket for their source. replySocket() adds and refreshes the entries
 * of replies_, sweep() closes idle ones and close() closes them all. Nothing here is locked, so
 * the calls must stay on one thread.
 */
#include "tproxy_udp.h"

#include "data_plane.h"
#include "fd_stream.h"
#include "lan_peer_guard.h"
#include "socket_io.h"

#include <cerrno>
#include <cstring>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kerravo::corepeer {

namespace {
// Bounds one wake, so that a flood cannot keep the thread's event loop from its other work; the
// notifier fires again while datagrams are still waiting.
constexpr int datagramsPerWake = 64;
// UDP's length field has 16 bits, so a payload fits without being cut.
constexpr int maxDatagram = 65535;

// Takes the errno value as an argument because later calls may change errno before the text is
// made.
QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// An IPv4 peer of a dual-stack socket is written as itself.
QHostAddress plain(const QHostAddress &address) {
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    return mapped && address.protocol() == QAbstractSocket::IPv6Protocol ? QHostAddress(v4) : address;
}

// `address` and `port` as a socket address of `family` (an IPv4 address is
// mapped for an IPv6 socket); its size, 0 when it does not fit.
socklen_t socketAddress(const QHostAddress &address, quint16 port, int family, sockaddr_storage &out) {
    // Zeroed first, so the fields not set below (flow info, scope) are 0.
    out = {};
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (family == AF_INET) {
        if (!isV4)
            return 0;
        auto *in4 = reinterpret_cast<sockaddr_in *>(&out);
        in4->sin_family = AF_INET;
        in4->sin_port = htons(port);
        in4->sin_addr.s_addr = htonl(v4);
        return sizeof(sockaddr_in);
    }
    auto *in6 = reinterpret_cast<sockaddr_in6 *>(&out);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    // An IPv6 socket reaches an IPv4 peer only by its mapped form, ::ffff: followed by the IPv4
    // address; plain() undoes this on the way in.
    const Q_IPV6ADDR raw =
        isV4 ? QHostAddress(QStringLiteral("::ffff:%1").arg(QHostAddress(v4).toString())).toIPv6Address()
             : address.toIPv6Address();
    std::memcpy(&in6->sin6_addr, raw.c, sizeof(raw.c));
    return sizeof(sockaddr_in6);
}

// Lets the socket stand for other hosts' addresses, and tells each
// datagram's first destination.
bool makeTransparent(int fd, bool v6, bool both) {
    const int on = 1;
    // The calls are chained and stop at the first refusal, so errno still belongs to that one when
    // open() reports it. A socket that serves both families needs both pairs of options, since the
    // kernel reports an IPv4 datagram's destination at the SOL_IP level even on an IPv6 socket.
    bool ok = true;
    if (v6)
        ok = ::setsockopt(fd, SOL_IPV6, IPV6_TRANSPARENT, &on, sizeof(on)) == 0 &&
             ::setsockopt(fd, SOL_IPV6, IPV6_RECVORIGDSTADDR, &on, sizeof(on)) == 0;
    if (ok && (!v6 || both))
        ok = ::setsockopt(fd, SOL_IP, IP_TRANSPARENT, &on, sizeof(on)) == 0 &&
             ::setsockopt(fd, SOL_IP, IP_RECVORIGDSTADDR, &on, sizeof(on)) == 0;
    return ok;
}
} // namespace

TproxyUdp::TproxyUdp(DataPlane *plane, LogSink log, QObject *parent)
    : QObject(parent), plane_(plane), log_(std::move(log)),
      flows_(
          plane,
          [this](const UdpFlows::Client &to, const Destination &from, QByteArray payload) {
              reply(to, from, payload);
          },
          this, "TProxy", "DEFAULT-TPROXY") {
    // With 1024 flows for a client and 4096 in all, one client address can take up a quarter of
    // the table at most.
    flows_.setCaps(maxFlowsPerClient, maxFlows);
}

// The descriptors are plain ints that nothing else closes, and close() needs flows_ and replies_
// still alive.
TproxyUdp::~TproxyUdp() {
    close();
}

bool TproxyUdp::open(const QString &bindAddress, quint16 port) {
    close();
    const QString where = hostPort(bindAddress, port);
    const bool every = bindAddress == QLatin1String("*");
    const QHostAddress address = every ? QHostAddress(QHostAddress::AnyIPv6) : QHostAddress(bindAddress);
    const bool v6 = address.protocol() == QAbstractSocket::IPv6Protocol;
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // Every failure after socket() has to leave through here, or the descriptor leaks. Text that
    // is not an address also gets this far with an open IPv4 socket, which is closed here.
    const auto fail = [&](const QString &what) {
        log_(LogLevel::error, QStringLiteral("tproxy port %1 cannot take UDP: %2").arg(where, what));
        if (fd >= 0)
            ::close(fd);
        return false;
    };
    if (address.isNull())
        return fail(QStringLiteral("\"%1\" is not an address").arg(bindAddress));
    if (fd < 0)
        return fail(systemError(errno));
    const int off = 0, on = 1;
    // Has to be set before bind(). Cleared for "*", so that IPv4 peers can reach the IPv6 socket
    // under mapped addresses; set for a single IPv6 address.
    if (v6)
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, every ? &off : &on, sizeof(int));
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    if (!makeTransparent(fd, v6, every))
        return fail(QStringLiteral("the transparent socket option is refused (%1)").arg(systemError(errno)));
    sockaddr_storage storage{};
    const socklen_t size = socketAddress(address, port, v6 ? AF_INET6 : AF_INET, storage);
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&storage), size) != 0)
        return fail(systemError(errno));
    // The members change only once the bind has succeeded, so after a failure the object stays
    // closed, as close() left it.
    fd_ = fd;
    port_ = port;
    ownSaid_ = false;
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &TproxyUdp::readable);
    log_(LogLevel::info, QStringLiteral("tproxy port takes UDP at %1").arg(where));
    return true;
}

void TproxyUdp::close() {
    // The notifier goes before its descriptor: the system may give the same number to another file
    // at once, and the notifier would then watch that.
    notifier_.reset();
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    // Flows end before the answer sockets are dropped, as an answer coming later would open a new
    // one through replySocket() and start the sweeper again.
    flows_.closeAll();
    for (const ReplySocket &socket : std::as_const(replies_))
        ::close(socket.fd);
    replies_.clear();
    sweeper_.stop();
}

void TproxyUdp::readable() {
    static thread_local QByteArray buffer(maxDatagram, Qt::Uninitialized);
    for (int i = 0; i < datagramsPerWake && fd_ >= 0; ++i) {
        // The message is set up anew for each datagram, because recvmsg() overwrites the name and
        // control lengths with what it used.
        sockaddr_storage from{};
        alignas(cmsghdr) char control[256];
        iovec data{buffer.data(), size_t(buffer.size())};
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof(from);
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof(control);
        const ssize_t got = ::recvmsg(fd_, &message, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // The kernel attaches the first destination as a control message of the datagram's own
        // family; the length is checked before the copy, so a shorter message is passed over.
        sockaddr_storage first{};
        bool found = false;
        for (cmsghdr *c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level == SOL_IP && c->cmsg_type == IP_ORIGDSTADDR &&
                c->cmsg_len >= CMSG_LEN(sizeof(sockaddr_in))) {
                std::memcpy(&first, CMSG_DATA(c), sizeof(sockaddr_in));
                found = true;
            } else if (c->cmsg_level == SOL_IPV6 && c->cmsg_type == IPV6_ORIGDSTADDR &&
                       c->cmsg_len >= CMSG_LEN(sizeof(sockaddr_in6))) {
                std::memcpy(&first, CMSG_DATA(c), sizeof(sockaddr_in6));
                found = true;
            }
        }
        const FdStream::End client = FdStream::endAt(from);
        const FdStream::End asked = FdStream::endAt(first);
        // Sent to this port itself rather than diverted to it (the system
        // then gives the port's own address), or to another port of the
        // core: carried on, it would come back in, from a new flow each
        // time, without end.
        if (!found || asked.first.isNull() || asked.second == 0 || client.first.isNull())
            continue;
        if (isOwn(plain(asked.first), asked.second)) {
            // One line for each opening, since a misdirected sender could otherwise fill the log.
            if (!ownSaid_) {
                ownSaid_ = true;
                log_(LogLevel::warning,
                     QStringLiteral(
                         "tproxy port: datagrams to the core's own %1 are dropped (the first from %2)")
                         .arg(hostPort(plain(asked.first).toString(), asked.second),
                              hostPort(plain(client.first).toString(), client.second)));
            }
            continue;
        }
        Destination to;
        to.ip = plain(asked.first);
        to.port = asked.second;
        // The payload is copied out because the next turn reads into the same buffer. An empty
        // datagram (got is 0) is carried as well.
        flows_.send({plain(client.first), client.second}, to, QByteArray(buffer.constData(), got));
    }
}

bool TproxyUdp::isOwn(const QHostAddress &to, quint16 port) const {
    if (plane_ && plane_->ownEndpoints().isOwnListener(to, port))
        return true;
    return port == port_ && isThisMachine(to);
}

int TproxyUdp::replySocket(const Destination &from) {
    const QString key = hostPort(from.ip.toString(), from.port);
    if (auto it = replies_.find(key); it != replies_.end()) {
        it->lastUs = Clock::instance().monotonicUs();
        return it->fd;
    }
    bool isV4 = false;
    from.ip.toIPv4Address(&isV4);
    // A mapped address counts as IPv4 here, and reply() has to choose the family by the same test,
    // or its target would not suit the socket.
    const int family = isV4 ? AF_INET : AF_INET6;
    const int fd = ::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // Lets the bind succeed beside another socket that set it too, such as the listener on every
    // address when the asked host's port is the same number.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    const bool transparent = isV4 ? ::setsockopt(fd, SOL_IP, IP_TRANSPARENT, &on, sizeof(on)) == 0
                                  : ::setsockopt(fd, SOL_IPV6, IPV6_TRANSPARENT, &on, sizeof(on)) == 0;
    sockaddr_storage storage{};
    const socklen_t size = socketAddress(from.ip, from.port, family, storage);
    if (!transparent || size == 0 || ::bind(fd, reinterpret_cast<const sockaddr *>(&storage), size) != 0) {
        // Said once in the object's life, not for each opening as ownSaid_ is.
        if (!replyFailureSaid_) {
            replyFailureSaid_ = true;
            log_(LogLevel::warning,
                 QStringLiteral("tproxy port: an answer from %1 cannot be sent as coming from there: %2")
                     .arg(key, systemError(errno)));
        }
        ::close(fd);
        return -1;
    }
    replies_.insert(key, {fd, Clock::instance().monotonicUs()});
    // The timer runs only while answer sockets exist; sweep() stops it when the last is gone.
    if (!sweeper_.isActive())
        sweeper_.startRepeating(replyIdle / 2, [this] { sweep(); });
    return fd;
}

void TproxyUdp::reply(const UdpFlows::Client &to, const Destination &from, const QByteArray &payload) {
    const int fd = replySocket(from);
    if (fd < 0)
        return;
    bool isV4 = false;
    from.ip.toIPv4Address(&isV4);
    sockaddr_storage storage{};
    // The size is 0 when an IPv6 client would be answered from an IPv4 source; such an answer is
    // dropped.
    const socklen_t size = socketAddress(to.ip, to.port, isV4 ? AF_INET : AF_INET6, storage);
    if (size != 0)
        ::sendto(fd, payload.constData(), size_t(payload.size()), MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr *>(&storage), size);
}

// Runs every 30 s against a limit of 60 s, so a socket outlives its last use by 60 to about 90 s:
// one used 1 s after a tick is 59 s old two ticks later and goes at the third, at 89 s.
void TproxyUdp::sweep() {
    const qint64 now = Clock::instance().monotonicUs();
    const qint64 limit = std::chrono::duration_cast<std::chrono::microseconds>(replyIdle).count();
    for (auto it = replies_.begin(); it != replies_.end();) {
        if (now - it->lastUs > limit) {
            ::close(it->fd);
            it = replies_.erase(it);
        } else {
            ++it;
        }
    }
    if (replies_.isEmpty())
        sweeper_.stop();
}

} // namespace kerravo::corepeer
