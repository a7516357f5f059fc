#include "loop_acceptor.h"

#include "epoll_dispatcher.h"
#include "fd_stream.h"

#include <QAbstractEventDispatcher>
#include <QThread>

#include <cerrno>
#include <sys/socket.h>

namespace kerravo::corepeer {

namespace {
// Connections taken per wake-up: the other loops get the rest meanwhile.
constexpr int perWake = 32;
constexpr int restMs = 100;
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
        const int fd =
            ::accept4(listener_, reinterpret_cast<sockaddr *>(&address), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            take_(fd, FdStream::endAt(address));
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
