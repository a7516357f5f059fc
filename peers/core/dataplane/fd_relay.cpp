#include "fd_relay.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace kerravo::corepeer {

namespace {
constexpr qint64 bufferSize = 1024 * 1024;

char *sharedBuffer() {
    // Everything runs on one thread: one buffer serves every relay.
    static std::unique_ptr<char[]> buffer(new char[bufferSize]);
    return buffer.get();
}
} // namespace

FdRelay::FdRelay(int client, int upstream, QByteArray toUpstream, QByteArray toClient, Counter count,
                 QObject *parent)
    : QObject(parent), client_(client), upstream_(upstream), count_(std::move(count)) {
    for (auto [d, from, to, upload, pending] : {std::tuple{&up_, client, upstream, true, &toUpstream},
                                                std::tuple{&down_, upstream, client, false, &toClient}}) {
        d->from = from;
        d->to = to;
        d->upload = upload;
        d->pending = std::move(*pending);
        d->readable = std::make_unique<QSocketNotifier>(from, QSocketNotifier::Read);
        d->writable = std::make_unique<QSocketNotifier>(to, QSocketNotifier::Write);
        d->writable->setEnabled(false);
        connect(d->readable.get(), &QSocketNotifier::activated, this, [this, d] { pump(*d); });
        connect(d->writable.get(), &QSocketNotifier::activated, this, [this, d] { pump(*d); });
    }
    pump(up_);
    pump(down_);
}

FdRelay::~FdRelay() {
    close();
}

void FdRelay::close() {
    if (!open_)
        return;
    open_ = false;
    for (Direction *d : {&up_, &down_}) {
        d->readable.reset();
        d->writable.reset();
    }
    ::close(client_);
    ::close(upstream_);
}

void FdRelay::pump(Direction &d) {
    if (!open_ || d.ended)
        return;
    char *buffer = sharedBuffer();
    // A bounded number of reads per wake-up keeps one busy stream from
    // starving the others.
    for (int round = 0; open_ && round < 16; ++round) {
        // What waits is written before anything new is read.
        while (!d.pending.isEmpty()) {
            const ssize_t n =
                ::send(d.to, d.pending.constData(), static_cast<size_t>(d.pending.size()), MSG_NOSIGNAL);
            if (n > 0) {
                d.pending.remove(0, n);
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                d.readable->setEnabled(false);
                d.writable->setEnabled(true);
                return;
            }
            if (n < 0 && errno == EINTR)
                continue;
            close();
            emit finished();
            return;
        }
        d.writable->setEnabled(false);
        d.readable->setEnabled(true);
        const ssize_t got = ::recv(d.from, buffer, bufferSize, 0);
        if (got > 0) {
            count_(d.upload ? got : 0, d.upload ? 0 : got);
            const ssize_t sent = ::send(d.to, buffer, static_cast<size_t>(got), MSG_NOSIGNAL);
            if (sent == got)
                continue;
            if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                close();
                emit finished();
                return;
            }
            d.pending = QByteArray(buffer + std::max<ssize_t>(sent, 0), got - std::max<ssize_t>(sent, 0));
            continue;
        }
        if (got == 0) {
            // The end of one direction is passed on; the other may go on.
            ::shutdown(d.to, SHUT_WR);
            d.ended = true;
            d.readable->setEnabled(false);
            finishIfDone();
            return;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return;
        if (errno == EINTR)
            continue;
        close();
        emit finished();
        return;
    }
}

void FdRelay::finishIfDone() {
    if (up_.ended && down_.ended) {
        close();
        emit finished();
    }
}

} // namespace kerravo::corepeer
