#include "inbound_port.h"

#include "loop_acceptor.h"
#include "relay_loops.h"
#include "socket_io.h"
#include "thread_handoff.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kerravo::corepeer {

namespace {
// As the mixed port's: a burst of clients waits in the queue rather than
// being dropped.
constexpr int listenBacklog = 4096;
constexpr int acceptsPerWake = 32;

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}
} // namespace

InboundPort::InboundPort(Kind kind, RelayLoops &loops, OwnEndpoints own, Start start, LogSink log)
    : kind_(kind), loops_(loops), own_(std::move(own)), start_(std::move(start)), log_(std::move(log)) {}

InboundPort::~InboundPort() {
    close();
}

QString InboundPort::nameOf(Kind kind) {
    switch (kind) {
    case Kind::Http:
        return QStringLiteral("http port");
    case Kind::Socks:
        return QStringLiteral("socks port");
    case Kind::Redir:
        return QStringLiteral("redir port");
    case Kind::Tproxy:
        return QStringLiteral("tproxy port");
    case Kind::Mixed:
        return QStringLiteral("mixed port");
    }
    return {};
}

const char *InboundPort::keyOf(Kind kind) {
    switch (kind) {
    case Kind::Http:
        return "port";
    case Kind::Socks:
        return "socks-port";
    case Kind::Redir:
        return "redir-port";
    case Kind::Tproxy:
        return "tproxy-port";
    case Kind::Mixed:
        return "mixed-port";
    }
    return "";
}

int InboundPort::listener(quint16 port, bool shared, QString &error, bool listening) const {
    // "*" is every address, IPv4 and IPv6.
    const bool every = address_ == QLatin1String("*");
    const QHostAddress address = every ? QHostAddress(QHostAddress::AnyIPv6) : QHostAddress(address_);
    if (address.isNull()) {
        error = QStringLiteral("bind address \"%1\" is not an address").arg(address_);
        return -1;
    }
    const bool v6 = address.protocol() == QAbstractSocket::IPv6Protocol;
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = systemError(errno);
        return -1;
    }
    const int on = 1;
    const int off = 0;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    if (shared)
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof(on));
    if (v6)
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, every ? &off : &on, sizeof(int));
    // Accepted streams take it from the listener: each piece goes on as it
    // comes, as on the streams the core opens.
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    if (kind_ == Kind::Mixed) {
        // A connection is taken once its client has spoken (a mixed port's
        // clients speak first), so that one wake-up of a relay loop takes it
        // with its first bytes; one that stays silent is taken after a second
        // all the same.
        const int spokenWithin = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_DEFER_ACCEPT, &spokenWithin, sizeof(spokenWithin));
    }
    const auto fail = [&](const QString &what) {
        error = what;
        ::close(fd);
        return -1;
    };
    if (kind_ == Kind::Tproxy) {
        // The connections it takes are addressed to other hosts: the socket
        // must be allowed to stand for them (which needs CAP_NET_ADMIN).
        const bool transparent = v6 ? ::setsockopt(fd, SOL_IPV6, IPV6_TRANSPARENT, &on, sizeof(on)) == 0
                                    : ::setsockopt(fd, SOL_IP, IP_TRANSPARENT, &on, sizeof(on)) == 0;
        if (!transparent || (v6 && every && ::setsockopt(fd, SOL_IP, IP_TRANSPARENT, &on, sizeof(on)) != 0))
            return fail(
                QStringLiteral("the transparent socket option is refused (%1)").arg(systemError(errno)));
    }
    sockaddr_storage storage{};
    socklen_t size = 0;
    if (v6) {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        const Q_IPV6ADDR raw = address.toIPv6Address();
        std::memcpy(&in6->sin6_addr, raw.c, sizeof(raw.c));
        in6->sin6_scope_id = static_cast<uint32_t>(address.scopeId().toUInt());
        size = sizeof(sockaddr_in6);
    } else {
        auto *in4 = reinterpret_cast<sockaddr_in *>(&storage);
        in4->sin_family = AF_INET;
        in4->sin_port = htons(port);
        in4->sin_addr.s_addr = htonl(address.toIPv4Address());
        size = sizeof(sockaddr_in);
    }
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&storage), size) != 0)
        return fail(systemError(errno));
    if (listening && ::listen(fd, listenBacklog) != 0)
        return fail(systemError(errno));
    return fd;
}

bool InboundPort::open(const QString &bindAddress, quint16 port) {
    close();
    address_ = bindAddress;
    port_ = port;
    const std::vector<QObject *> loops = loops_.homes();
    const bool onLoops = !loops.empty() && std::all_of(loops.begin(), loops.end(), LoopAcceptor::canRunOn);
    const bool shared = onLoops && loops.size() > 1;
    QString error;
    // The loops' sockets share the port; a port someone holds already (this
    // user's other programs among them) is refused as it would be without.
    bool held = false;
    if (shared && port != 0) {
        const int probe = listener(port, false, error, false);
        held = probe < 0;
        if (!held)
            ::close(probe);
    }
    const int fd = held ? -1 : listener(port, shared, error);
    if (fd < 0) {
        log_(
            LogLevel::error,
            QStringLiteral("%1 %2 cannot listen: %3").arg(nameOf(kind_), hostPort(bindAddress, port), error));
        return false;
    }
    fd_ = fd;
    sockaddr_storage bound{};
    socklen_t size = sizeof(bound);
    if (::getsockname(fd_, reinterpret_cast<sockaddr *>(&bound), &size) == 0)
        port_ = FdStream::endAt(bound).second;
    const bool every = bindAddress == QLatin1String("*");
    bound_ = every ? QHostAddress(QHostAddress::Any) : QHostAddress(bindAddress);
    if (!(onLoops && acceptOnLoops())) {
        notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                         [this] { acceptHere(); });
    }
    // A node that names this port would bring every stream back here.
    own_.addListener(bound_, port_);
    log_(LogLevel::info,
         QStringLiteral("%1 listening at %2").arg(nameOf(kind_), hostPort(bindAddress, port_)));
    return true;
}

void InboundPort::stopAcceptingOnLoops() {
    // The loops let go of their sockets before they close: a number may be
    // another descriptor's right after.
    for (const QPointer<QObject> &acceptor : std::exchange(acceptors_, {}))
        if (QObject *raw = acceptor.data())
            runOnThreadOf(
                raw, [raw] { delete raw; }, Qt::BlockingQueuedConnection);
    for (const int fd : std::exchange(loopListeners_, {}))
        ::close(fd);
}

void InboundPort::close() {
    stopAcceptingOnLoops();
    notifier_.reset();
    if (fd_ >= 0) {
        own_.removeListener(bound_, port_);
        ::close(fd_);
        fd_ = -1;
    }
}

bool InboundPort::acceptOnLoops() {
    const std::vector<QObject *> loops = loops_.homes();
    for (std::size_t i = 0; i < loops.size(); ++i) {
        QObject *loop = loops[i];
        // The first loop takes the port's own socket, each further one a
        // socket of its own at the same port.
        int listening = fd_;
        if (i > 0) {
            QString error;
            listening = listener(port_, true, error);
            if (listening < 0) {
                log_(LogLevel::warning, QStringLiteral("%1 %2: one relay loop takes its connections: %3")
                                            .arg(nameOf(kind_), hostPort(address_, port_), error));
                break;
            }
            loopListeners_.push_back(listening);
        }
        // Made on its loop, whose dispatcher it watches the socket with, and
        // asked there whether it watches.
        struct Made {
            LoopAcceptor *acceptor = nullptr;
            bool watching = false;
        };
        const auto made = std::make_shared<Made>();
        const Kind kind = kind_;
        Start start = start_;
        runOnThreadOf(
            loop,
            [loop, listening, kind, start, made] {
                made->acceptor = new LoopAcceptor(
                    listening,
                    [kind, start, loop](int fd, const LoopAcceptor::Peer &peer) {
                        start(kind, fd, peer, loop);
                    },
                    loop);
                made->watching = made->acceptor->watching();
            },
            Qt::BlockingQueuedConnection);
        LoopAcceptor *acceptor = made->acceptor;
        const bool watching = made->watching;
        acceptors_.emplace_back(acceptor);
        if (!watching) {
            stopAcceptingOnLoops();
            return false;
        }
    }
    return true;
}

void InboundPort::acceptHere() {
    for (int i = 0; i < acceptsPerWake && fd_ >= 0; ++i) {
        sockaddr_storage address{};
        socklen_t size = sizeof(address);
        const int fd =
            ::accept4(fd_, reinterpret_cast<sockaddr *>(&address), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        start_(kind_, fd, FdStream::endAt(address), nullptr);
    }
}

} // namespace kerravo::corepeer
