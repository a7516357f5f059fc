#include "fd_stream.h"

#include "epoll_dispatcher.h"
#include "runtime/clock.h"

#include <QObject>
#include <QPointer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kerravo::corepeer {

namespace {
// Hand-shakes are small; what comes after them goes on to the relay.
constexpr qsizetype readChunk = 16 * 1024;

QString systemError(int code) {
    return QString::fromLocal8Bit(std::strerror(code));
}

FdStream::End endOf(int fd, bool peer) {
    sockaddr_storage address{};
    socklen_t size = sizeof(address);
    auto *raw = reinterpret_cast<sockaddr *>(&address);
    if ((peer ? ::getpeername(fd, raw, &size) : ::getsockname(fd, raw, &size)) != 0)
        return {};
    return FdStream::endAt(address);
}

// A closed stream's last moments: the peer reads its answer, then the
// descriptor goes. Owns itself.
class Linger : public QObject {
public:
    Linger(int fd, int limitMs) : fd_(fd), notifier_(fd, QSocketNotifier::Read) {
        connect(&notifier_, &QSocketNotifier::activated, this, [this] {
            char sink[4096];
            ssize_t n;
            while ((n = ::recv(fd_, sink, sizeof(sink), 0)) > 0) {
            }
            if (n == 0 || (errno != EAGAIN && errno != EINTR))
                end();
        });
        QPointer<Linger> self(this);
        Clock::instance().singleShot(std::chrono::milliseconds(limitMs), [self] {
            if (self)
                self->end();
        });
    }
    ~Linger() override { ::close(fd_); }

private:
    void end() {
        notifier_.setEnabled(false);
        deleteLater();
    }
    int fd_;
    QSocketNotifier notifier_;
};
} // namespace

FdStream::End FdStream::endAt(const sockaddr_storage &address) {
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

FdStream::FdStream(int fd) : fd_(fd) {
    if (fd_ >= 0)
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
}

FdStream::~FdStream() {
    // Torn down with its loop while a hand-shake waited: that coroutine is
    // left where it is, never resumed into an object going away.
    waiting_ = {};
    readable_.reset();
    writable_.reset();
    if (fd_ >= 0)
        closeStream(fd_);
}

QSocketNotifier &FdStream::notifier(QSocketNotifier::Type type) {
    auto &slot = type == QSocketNotifier::Read ? readable_ : writable_;
    if (!slot) {
        slot = std::make_unique<StreamNotifier>(fd_, type);
        QObject::connect(slot.get(), &QSocketNotifier::activated, slot.get(), [this, type] { woken(type); });
    }
    return *slot;
}

void FdStream::wait(std::coroutine_handle<> handle, QSocketNotifier::Type type, qsizetype wanted) {
    waiting_ = handle;
    wanted_ = wanted;
    notifier(type).setEnabled(true);
}

void FdStream::woken(QSocketNotifier::Type type) {
    // A read wait goes on until the bytes it wants are in.
    if (type == QSocketNotifier::Read && waiting_ && pull(wanted_) == 0)
        return;
    // A drain goes on until the outbox is out (a connect's wait is not one).
    if (type == QSocketNotifier::Write && !connecting_ && !outbox_.isEmpty()) {
        if (!send(std::exchange(outbox_, QByteArray()))) {
            abort();
            return;
        }
        if (!outbox_.isEmpty())
            return;
    }
    notifier(type).setEnabled(false);
    if (auto handle = std::exchange(waiting_, {}))
        handle.resume();
}

int FdStream::pull(qsizetype count) {
    while (inbox_.size() < count) {
        if (fd_ < 0)
            return -1;
        // Read on the stack: the inbox grows by what came, not by a whole
        // chunk each time (a large allocation per read costs more than the read).
        char chunk[readChunk];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n > 0) {
            inbox_.append(chunk, n);
            // Less than asked for: the socket is drained for now, and says
            // so again when more comes (its notifier is level-triggered).
            if (n < qsizetype(sizeof chunk) && inbox_.size() < count)
                return 0;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return 0;
        error_ = n == 0 ? QStringLiteral("the peer closed the stream") : systemError(errno);
        return -1;
    }
    return 1;
}

bool FdStream::readyFor(qsizetype count) {
    if (inbox_.size() >= count || fd_ < 0)
        return true;
    if (std::exchange(answerAwaited_, false))
        return false;
    return pull(count) != 0;
}

FdStream::Fill FdStream::fill(qsizetype count) {
    return Fill{*this, count};
}

FdStream::Fill FdStream::readMore() {
    return Fill{*this, inbox_.size() + 1};
}

bool FdStream::send(const QByteArray &bytes) {
    if (!isOpen())
        return false;
    if (!outbox_.isEmpty()) {
        outbox_ += bytes;
        return true;
    }
    answerAwaited_ = answerAwaited_ || !bytes.isEmpty();
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd_, bytes.constData() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            outbox_ = bytes.mid(sent);
            return true;
        } else {
            error_ = systemError(errno);
            return false;
        }
    }
    return true;
}

void FdStream::startConnect(const QHostAddress &address, quint16 port) {
    sockaddr_storage target{};
    socklen_t size = 0;
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        auto *v4 = reinterpret_cast<sockaddr_in *>(&target);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        v4->sin_addr.s_addr = htonl(address.toIPv4Address());
        size = sizeof(sockaddr_in);
    } else if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto *v6 = reinterpret_cast<sockaddr_in6 *>(&target);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&v6->sin6_addr, &bytes, sizeof(bytes));
        v6->sin6_scope_id = address.scopeId().toUInt();
        size = sizeof(sockaddr_in6);
    } else {
        error_ = QStringLiteral("not an address: %1").arg(address.toString());
        return;
    }
    // A stream used before (an HTTP proxy connection's next origin) keeps nothing of its last end.
    peer_ = End{address, port};
    local_.reset();
    error_.clear();
    fd_ = ::socket(target.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        error_ = systemError(errno);
        return;
    }
    // What the client sends goes on as it comes: its own stack decided
    // already when to send, and an interactive stream (a shell, a game)
    // would wait here for the acknowledgement of the last small piece.
    const int noDelay = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    if (::connect(fd_, reinterpret_cast<sockaddr *>(&target), size) == 0)
        return;
    if (errno == EINPROGRESS) {
        connecting_ = true;
        return;
    }
    error_ = systemError(errno);
    abort();
}

FdStream::Drained FdStream::drained() {
    return Drained{*this};
}

FdStream::Ready FdStream::readable() {
    return Ready{*this, QSocketNotifier::Read};
}

FdStream::Ready FdStream::writable() {
    return Ready{*this, QSocketNotifier::Write};
}

FdStream::Connected FdStream::connected() {
    return Connected{*this};
}

bool FdStream::connectSettled() const {
    // Writable once connected; a refused or failed connect shows as an error.
    pollfd entry{fd_, POLLOUT, 0};
    return ::poll(&entry, 1, 0) == 1;
}

bool FdStream::connectOutcome() {
    if (fd_ < 0)
        return false;
    if (!std::exchange(connecting_, false))
        return true;
    int failure = 0;
    socklen_t length = sizeof(failure);
    if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &failure, &length) != 0)
        failure = errno;
    if (failure == 0)
        return true;
    error_ = systemError(failure);
    abort();
    return false;
}

const FdStream::End &FdStream::end(std::optional<End> &slot, bool peer) {
    if (!slot)
        slot = fd_ >= 0 ? endOf(fd_, peer) : End{};
    return *slot;
}

QHostAddress FdStream::peerAddress() {
    return end(peer_, true).first;
}

quint16 FdStream::peerPort() {
    return end(peer_, true).second;
}

QHostAddress FdStream::localAddress() {
    return end(local_, false).first;
}

quint16 FdStream::localPort() {
    return end(local_, false).second;
}

void FdStream::dropNotifiers() {
    // Perhaps inside a notifier's own signal, so they are switched off and
    // kept, not deleted: they go with the stream. (A deferred delete would
    // cost every connection a wake-up of its loop.)
    for (auto *slot : {&readable_, &writable_})
        if (*slot) {
            (*slot)->setEnabled(false);
            (*slot)->disconnect();
            retired_.push_back(std::move(*slot));
        }
}

void FdStream::abort() {
    if (fd_ < 0 && !waiting_)
        return;
    dropNotifiers();
    if (fd_ >= 0)
        closeStream(fd_);
    fd_ = -1;
    if (auto handle = std::exchange(waiting_, {}))
        handle.resume();
}

void FdStream::closeWith(const QByteArray &answer, int lingerMs) {
    if (fd_ < 0)
        return;
    // A refusal is a few dozen bytes: the socket takes them at once.
    send(answer);
    ::shutdown(fd_, SHUT_WR);
    dropNotifiers();
    new Linger(std::exchange(fd_, -1), lingerMs);
    if (auto handle = std::exchange(waiting_, {}))
        handle.resume();
}

int FdStream::release() {
    dropNotifiers();
    return std::exchange(fd_, -1);
}

void FdStream::adopt(int fd) {
    abort();
    fd_ = fd;
    connecting_ = false;
    error_.clear();
    peer_.reset();
    local_.reset();
}

} // namespace kerravo::corepeer
