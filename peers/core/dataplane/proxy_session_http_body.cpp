// The bodies of the plain HTTP proxy's messages, spliced from socket to
// socket, and the counting of what they carry.

#include "proxy_session.h"

#include "data_plane.h"

#include <cctype>
#include <fcntl.h>
#include <unistd.h>

namespace kerravo::corepeer {

namespace {
// A body past this size is bulk: its splices go through a pipe of bulkPipe bytes.
constexpr qint64 bulkBody = 256 * 1024;
constexpr qint64 bulkPipe = 1024 * 1024;
} // namespace

void ProxySession::counted(qint64 up, qint64 down) {
    up_ += up;
    if (plane_ && up)
        plane_->countTraffic(up, 0, proxied());
    if (down) {
        handedDown_ += down;
        settleDownload(false);
    }
}

void ProxySession::settleDownload(bool ending) {
    // What the client's system has not had acknowledged yet is still on its
    // way: a client that reads slowly has not received it.
    const qint64 delivered = clientDelivered_.of(client_.descriptor(), handedDown_, ending);
    if (delivered > countedDown_) {
        const qint64 bytes = delivered - countedDown_;
        countedDown_ = delivered;
        down_ += bytes;
        if (plane_)
            plane_->countTraffic(0, bytes, proxied());
    }
}

void ProxySession::settleLater() {
    // A reader that takes the rest wakes nothing here: looked at again soon
    // while the session waits.
    if (countedDown_ < handedDown_ && !settle_.isActive())
        settle_.startSingleShot(std::chrono::milliseconds(250), [this] {
            if (finished_)
                return;
            settleDownload(false);
            settleLater();
        });
}

bool ProxySession::sendCounted(FdStream &to, const QByteArray &bytes, bool upload) {
    if (!to.send(bytes))
        return false;
    counted(upload ? bytes.size() : 0, upload ? 0 : bytes.size());
    return true;
}

QCoro::Task<bool> ProxySession::carry(FdStream &from, FdStream &to, qint64 count, bool upload) {
    QPointer<ProxySession> self(this);
    QByteArray &in = from.inbox();
    bool spliced = true;
    while (count > 0) {
        // What was read already goes first.
        if (!in.isEmpty()) {
            const qsizetype n = std::min<qint64>(count, in.size());
            const QByteArray piece = in.left(n);
            in.remove(0, n);
            if (!sendCounted(to, piece, upload))
                co_return false;
            count -= n;
            continue;
        }
        settleLater();
        const bool out = co_await to.drained();
        if (!self || finished_ || !out)
            co_return false;
        if (spliced && pipe_[0] < 0 && ::pipe2(pipe_, O_NONBLOCK | O_CLOEXEC) != 0)
            spliced = false;
        if (!spliced) {
            const bool more = co_await from.readMore();
            if (!self || finished_ || !more)
                co_return false;
            continue;
        }
        // A bulk body takes a larger pipe, once (refused past the user's
        // share of pipe room, it keeps the system's size).
        if (!pipeGrown_ && count > bulkBody) {
            pipeGrown_ = true;
            if (const int size = ::fcntl(pipe_[1], F_SETPIPE_SZ, int(bulkPipe)); size > 0)
                pipeRoom_ = size;
        }
        const ssize_t n = ::splice(from.descriptor(), nullptr, pipe_[1], nullptr,
                                   static_cast<size_t>(std::min<qint64>(count, pipeRoom_)),
                                   SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        if (n == 0)
            co_return false;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                const bool ready = co_await from.readable();
                if (!self || finished_ || !ready)
                    co_return false;
                continue;
            }
            if (errno != EINVAL)
                co_return false;
            spliced = false; // a socket that does not splice
            continue;
        }
        for (qint64 left = n; left > 0;) {
            const ssize_t m = ::splice(pipe_[0], nullptr, to.descriptor(), nullptr, static_cast<size_t>(left),
                                       SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
            if (m > 0) {
                // Counted as it reaches the client's socket: a client that
                // stops reading holds the rest of the round in the pipe.
                left -= m;
                counted(upload ? m : 0, upload ? 0 : m);
            } else if (m < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                settleLater();
                const bool room = co_await to.writable();
                if (!self || finished_ || !room)
                    co_return false;
            } else if (m < 0 && errno == EINTR) {
                continue;
            } else {
                co_return false;
            }
        }
        count -= n;
    }
    co_return true;
}

QCoro::Task<bool> ProxySession::carryBody(FdStream &from, FdStream &to, HttpBody body, bool upload) {
    if (body.kind == HttpBody::Length) {
        const bool carried = co_await carry(from, to, body.length, upload);
        co_return carried;
    }
    if (body.kind == HttpBody::Chunked) {
        const bool carried = co_await carryChunked(from, to, upload);
        co_return carried;
    }
    co_return true;
}

QCoro::Task<bool> ProxySession::readLine(FdStream &from, QByteArray &line) {
    QByteArray &in = from.inbox();
    for (;;) {
        const qsizetype end = in.indexOf("\r\n");
        if (end >= 0) {
            line = in.left(end + 2);
            in.remove(0, end + 2);
            co_return true;
        }
        if (in.size() > maxRequestHead)
            co_return false;
        const bool more = co_await from.readMore();
        if (!more)
            co_return false;
    }
}

QCoro::Task<bool> ProxySession::carryChunked(FdStream &from, FdStream &to, bool upload) {
    QPointer<ProxySession> self(this);
    // The chunks pass as they are: size lines, data, the last chunk and the
    // trailer fields.
    for (;;) {
        QByteArray line;
        const bool read = co_await readLine(from, line);
        if (!self || finished_ || !read || !sendCounted(to, line, upload))
            co_return false;
        QByteArray digits = line.left(line.size() - 2);
        if (const qsizetype semicolon = digits.indexOf(';'); semicolon >= 0)
            digits.truncate(semicolon);
        digits = digits.trimmed();
        bool ok = !digits.isEmpty() && digits.size() <= 15;
        for (const char c : digits)
            ok = ok && std::isxdigit(static_cast<unsigned char>(c));
        if (!ok)
            co_return false;
        const qint64 size = digits.toLongLong(nullptr, 16);
        if (size == 0)
            break;
        const bool carried = co_await carry(from, to, size + 2, upload); // with its CRLF
        if (!self || finished_ || !carried)
            co_return false;
    }
    for (;;) {
        QByteArray line;
        const bool read = co_await readLine(from, line);
        if (!self || finished_ || !read || !sendCounted(to, line, upload))
            co_return false;
        if (line == "\r\n")
            co_return true;
    }
}

} // namespace kerravo::corepeer
