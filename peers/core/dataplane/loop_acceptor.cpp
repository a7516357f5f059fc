#include "loop_acceptor.h"

#include "epoll_dispatcher.h"

#include <QAbstractEventDispatcher>
#include <QThread>

#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>

namespace kerravo::corepeer {

namespace {
// Connections taken per wake-up: the other loops get the rest meanwhile.
constexpr int perWake = 32;
constexpr int restMs = 100;

LoopAcceptor::Peer peerOf(const sockaddr_storage &address) {
    QHostAddress host(reinterpret_cast<const sockaddr *>(&address));
    quint16 port = 0;
    if (address.ss_family == AF_INET) {
        port = ntohs(reinterpret_cast<const sockaddr_in *>(&address)->sin_port);
    } else if (address.ss_family == AF_INET6) {
        port = ntohs(reinterpret_cast<const sockaddr_in6 *>(&address)->sin6_port);
        // An IPv4 peer of a listener on every address is shown as itself.
        bool mapped = false;
        const quint32 v4 = host.toIPv4Address(&mapped);
        if (mapped)
            host = QHostAddress(v4);
    }
    return {host, port};
}
} // namespace

bool LoopAcceptor::canRunOn(QObject *loop) {
    return loop && dynamic_cast<EpollDispatcher *>(QAbstractEventDispatcher::instance(loop->thread()));
}

LoopAcceptor::LoopAcceptor(int listener, Take take, QObject *parent)
    : QObject(parent), dispatcher_(dynamic_cast<EpollDispatcher *>(QAbstractEventDispatcher::instance())),
      listener_(listener), take_(std::move(take)) {
    watch();
}

LoopAcceptor::~LoopAcceptor() {
    pause_.stop();
    if (watching_ && dispatcher_)
        dispatcher_->unwatchListener(listener_);
}

void LoopAcceptor::watch() {
    watching_ = dispatcher_ && dispatcher_->watchListener(listener_, [this] { acceptReady(); });
}

void LoopAcceptor::acceptReady() {
    for (int i = 0; i < perWake; ++i) {
        sockaddr_storage address{};
        socklen_t size = sizeof(address);
        const int fd = ::accept4(listener_, reinterpret_cast<sockaddr *>(&address), &size,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            take_(fd, peerOf(address));
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return;
        // Out of descriptors (or memory): the waiting connection would wake
        // this loop at every turn. It rests a moment, as do its peers.
        dispatcher_->unwatchListener(listener_);
        watching_ = false;
        pause_.startSingleShot(std::chrono::milliseconds(restMs), [this] { watch(); });
        return;
    }
}

} // namespace kerravo::corepeer
