#include "fd_relay.h"

#include "epoll_dispatcher.h"

#include <algorithm>
#include <atomic>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kerravo::corepeer {

namespace {
constexpr qint64 bufferSize = 1024 * 1024;

// An upload copies through one buffer per loop until a single read brings
// this much: it then carries a body, a bulk direction.
constexpr qint64 bulkRead = 64 * 1024;
// An upload among many others arrives in smaller reads: one that has
// carried this much is a bulk direction too; so is a download, whose pipe
// then grows.
constexpr qint64 bulkCarried = 256 * 1024;
// A download, and a bulk upload, splices through a pipe of its own: the
// bytes no longer pass through this process, which saves the loop its copy
// in and out and the pages the destination's system takes (and clears) for
// a copy. The source's system holds little ahead of the relay (see
// readAhead), so the origin's pages its reader is handed arrived moments
// before: a loop's copy had set a lone download's pace, and copying each
// download's first 256 KiB held a hundred at once through the mixed port at
// 0.88 of direct against 0.91 spliced (see bench/tun/NOTES.md).

// How soon bytes handed to a side and not yet received are looked at again.
constexpr std::chrono::milliseconds settleEvery{250};

// Set by tests before relays start (every direction splicing from its first
// byte); read by the relay loops.
std::atomic<bool> spliceAllowed{false};

// What either side's system holds for a relay: no more than its reader can
// take soon. Of what the relay writes, this much at most waits unsent; the
// rest stays with the source, whose window closes. A stream read slowly held
// its whole send buffer unsent, and a few dozen such streams took the
// machine's memory for TCP into pressure, where the system drops what
// arrives on every socket and a sender's retransmissions back off for more
// than a minute, so a batch of downloads stalled (figures in
// bench/dataplane/NOTES.md).
constexpr int unsentLimit = 1024 * 1024;
// And what a side's system receives ahead of the relay's reads is bounded
// (the system books twice this, for its own overhead): left to grow, a
// source's receive buffer follows the pace of the relay's reads while the
// other side keeps up, up to the system's largest (32 MiB on some hosts),
// and fills whole once that side falls behind: a hundred downloads held
// hundreds of megabytes so, unread, and a batch stalled. This much still covers a loopback
// stream's pace between two of the relay's turns.
constexpr int readAhead = 2 * 1024 * 1024;

// Whether the system lets an unprivileged program give a socket `bytes` of
// receive buffer: where it allows less, the buffer is left to grow by itself.
bool receiveBufferAllowed(int bytes) {
    static const long most = [] {
        long value = 0;
        if (FILE *file = std::fopen("/proc/sys/net/core/rmem_max", "r")) {
            if (std::fscanf(file, "%ld", &value) != 1)
                value = 0;
            std::fclose(file);
        }
        return value;
    }();
    return most >= bytes;
}

bool isLocal(int fd) {
    int domain = 0;
    socklen_t size = sizeof domain;
    return ::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &size) == 0 && domain == AF_UNIX;
}

void boundQueues(int fd) {
    if (isLocal(fd))
        return; // a local socket pair holds what its sender's buffer allows
    ::setsockopt(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &unsentLimit, sizeof unsentLimit);
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &readAhead, sizeof readAhead) != 0 &&
        receiveBufferAllowed(readAhead))
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &readAhead, sizeof readAhead);
}

char *sharedBuffer() {
    // One buffer per event loop serves every relay of that loop.
    thread_local std::unique_ptr<char[]> buffer(new char[bufferSize]);
    return buffer.get();
}
} // namespace

FdRelay::FdRelay(int client, int upstream, QByteArray toUpstream, QByteArray toClient, Counter count,
                 QObject *parent)
    : QObject(parent), client_(client), upstream_(upstream), count_(std::move(count)) {
    boundQueues(client);
    boundQueues(upstream);
    for (auto [d, from, to, upload, pending] : {std::tuple{&up_, client, upstream, true, &toUpstream},
                                                std::tuple{&down_, upstream, client, false, &toClient}}) {
        d->from = from;
        d->to = to;
        d->upload = upload;
        d->pending = std::move(*pending);
        d->delivered.start(to, d->pending.size());
        // A download is spliced from its first byte. One into a local socket
        // pair (the user-space stack's, whose reader copies each byte out
        // anyway and takes large pieces) has the larger pipe from the start.
        if (spliceAllowed || !upload)
            startSplicing(*d);
        if (!upload && isLocal(to))
            growPipe(*d);
        d->readable = std::make_unique<StreamNotifier>(from, QSocketNotifier::Read);
        d->readable->setEnabled(true);
        d->writable = std::make_unique<StreamNotifier>(to, QSocketNotifier::Write);
        connect(d->readable.get(), &QSocketNotifier::activated, this, [this, d] { pump(*d); });
        connect(d->writable.get(), &QSocketNotifier::activated, this, [this, d] { pump(*d); });
    }
    // Only what is held for each side goes now. Bytes either side sends from
    // here on, or sent already, are told by its notifier: a read now would
    // mostly find nothing.
    sendPending(up_);
    if (open_)
        sendPending(down_);
}

FdRelay::~FdRelay() {
    close();
}

void FdRelay::setSpliceAllowed(bool allowed) {
    spliceAllowed = allowed;
}

void FdRelay::startSplicing(Direction &d) {
    // Without a pipe (out of descriptors) the direction goes on copying.
    if (d.pipe[0] < 0)
        ::pipe2(d.pipe, O_NONBLOCK | O_CLOEXEC);
}

void FdRelay::growPipe(Direction &d) {
    // The system counts every pipe's room against its owner: a stream that
    // stays small keeps the system's size. Refused (past the owner's share),
    // the pipe keeps its size.
    if (d.pipe[0] < 0 || d.pipeGrown)
        return;
    d.pipeGrown = true;
    ::fcntl(d.pipe[1], F_SETPIPE_SZ, int(bufferSize));
}

void FdRelay::close() {
    if (!open_)
        return;
    open_ = false;
    settleTimer_.stop();
    for (Direction *d : {&up_, &down_}) {
        // Handed over whole: the system sends on what it holds.
        settle(*d, true);
        d->readable.reset();
        d->writable.reset();
        for (int &end : d->pipe)
            if (end >= 0) {
                ::close(end);
                end = -1;
            }
    }
    closeStream(client_);
    closeStream(upstream_);
}

void FdRelay::fail() {
    close();
    emit finished();
}

void FdRelay::endOf(Direction &d) {
    settle(d, true);
    d.ended = true;
    d.readable->setEnabled(false);
    d.writable->setEnabled(false);
    // The last end closes both streams, which passes it on.
    if (up_.ended && down_.ended) {
        fail();
        return;
    }
    // The end of one direction is passed on; the other may go on.
    ::shutdown(d.to, SHUT_WR);
    if (&d == &down_ && endsWithAnswer_) {
        // A client that sends on (a body the origin did not wait for) keeps
        // its half of the stream; one that is done would only close.
        char next = 0;
        const ssize_t waiting = ::recv(client_, &next, 1, MSG_PEEK);
        if (waiting == 0 || (waiting < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)))
            fail();
    }
}

void FdRelay::pump(Direction &d) {
    if (!open_ || d.ended)
        return;
    // A bounded number of passes per wake-up keeps one busy stream from
    // starving the others.
    if (sendPending(d)) {
        int round = 0;
        while (round < 16 && (d.pipe[0] >= 0 ? splicePass(d) : copyPass(d)))
            ++round;
        // Passes used up with bytes still in the pipe: they go on when the
        // destination takes them, not only when the source sends again.
        if (round == 16 && open_ && d.inPipe > 0)
            d.writable->setEnabled(true);
    }
    // (The relay is deleted later, never from within its own signal.)
    if (open_)
        settle(d, false);
}

bool FdRelay::wrote(Direction &d, ssize_t result) {
    if (result > 0 || (result < 0 && errno == EINTR))
        return true;
    if (result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // The destination is full: stop reading until it drains.
        d.readable->setEnabled(false);
        d.writable->setEnabled(true);
    } else {
        fail();
    }
    return false;
}

bool FdRelay::endOrError(Direction &d, ssize_t result) {
    if (result == 0) {
        endOf(d);
        return false;
    }
    if (errno == EINTR)
        return true;
    if (errno != EAGAIN && errno != EWOULDBLOCK)
        fail();
    return false;
}

bool FdRelay::sendPending(Direction &d) {
    while (!d.pending.isEmpty()) {
        const ssize_t n =
            ::send(d.to, d.pending.constData(), static_cast<size_t>(d.pending.size()), MSG_NOSIGNAL);
        if (!wrote(d, n))
            return false;
        if (n > 0) {
            d.pending.remove(0, n);
            if (d.countPending)
                d.written += n;
        }
    }
    d.countPending = false;
    return true;
}

void FdRelay::settle(Direction &d, bool ending) {
    // What the destination's system has not yet had acknowledged is still on
    // its way: a client that reads slowly has not received it.
    const qint64 delivered = d.delivered.of(d.to, d.written, ending);
    if (delivered > d.counted) {
        const qint64 bytes = delivered - d.counted;
        d.counted = delivered;
        count_(d.upload ? bytes : 0, d.upload ? 0 : bytes);
    }
    // A reader that takes the rest wakes nothing here: looked at again soon.
    if (!ending && d.counted < d.written && !settleTimer_.isActive())
        settleTimer_.startSingleShot(settleEvery, [this] {
            if (!open_)
                return;
            for (Direction *each : {&up_, &down_})
                if (!each->ended)
                    settle(*each, false);
        });
}

bool FdRelay::splicePass(Direction &d) {
    constexpr unsigned flags = SPLICE_F_MOVE | SPLICE_F_NONBLOCK;
    while (d.inPipe > 0) {
        // With the source's end read, the last bytes wait for it (see copyPass).
        const ssize_t n = ::splice(d.pipe[0], nullptr, d.to, nullptr, static_cast<size_t>(d.inPipe),
                                   flags | (d.sourceEnded ? SPLICE_F_MORE : 0));
        if (!wrote(d, n))
            return false;
        if (n > 0) {
            d.inPipe -= n;
            d.written += n;
        }
    }
    if (d.sourceEnded) {
        endOf(d);
        return false;
    }
    if (d.written >= bulkCarried)
        growPipe(d);
    d.writable->setEnabled(false);
    d.readable->setEnabled(true);
    const ssize_t got = ::splice(d.from, nullptr, d.pipe[1], nullptr, bufferSize, flags);
    if (got <= 0)
        return endOrError(d, got);
    d.inPipe += got;
    // A second read tells whether the source has ended: an answer and its
    // end then leave in one segment, as copied ones do.
    const ssize_t more = ::splice(d.from, nullptr, d.pipe[1], nullptr, bufferSize, flags);
    if (more > 0) {
        d.inPipe += more;
    } else if (more == 0) {
        d.sourceEnded = true;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        // What came before the failure is handed on as far as it goes now.
        ::splice(d.pipe[0], nullptr, d.to, nullptr, static_cast<size_t>(d.inPipe), flags);
        fail();
        return false;
    }
    return true;
}

bool FdRelay::copyPass(Direction &d) {
    char *buffer = sharedBuffer();
    d.writable->setEnabled(false);
    d.readable->setEnabled(true);
    ssize_t got = ::recv(d.from, buffer, bufferSize, 0);
    if (got <= 0)
        return endOrError(d, got);
    // A second read before writing tells whether the source is drained for
    // now or has ended: an answer and its end then leave in one segment (the
    // write is held for the end that follows), which the reader takes at one
    // wake-up.
    bool drained = false, ended = false, failed = false;
    if (got < bufferSize) {
        const ssize_t more = ::recv(d.from, buffer + got, static_cast<size_t>(bufferSize - got), 0);
        if (more > 0)
            got += more;
        else if (more == 0)
            ended = true;
        else if (errno == EAGAIN || errno == EWOULDBLOCK)
            drained = true;
        else
            failed = errno != EINTR;
    }
    EpollDispatcher::noteRead(got);
    const ssize_t sent =
        ::send(d.to, buffer, static_cast<size_t>(got), MSG_NOSIGNAL | (ended ? MSG_MORE : 0));
    if (sent > 0)
        d.written += sent;
    if (failed) {
        fail();
        return false;
    }
    if (sent == got) {
        if (ended) {
            endOf(d);
            return false;
        }
        if (got >= bulkRead || d.written >= bulkCarried) {
            startSplicing(d);
            growPipe(d);
        }
        return !drained;
    }
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        fail();
        return false;
    }
    const ssize_t done = std::max<ssize_t>(sent, 0);
    d.pending = QByteArray(buffer + done, got - done);
    d.countPending = true;
    return sendPending(d);
}

} // namespace kerravo::corepeer
