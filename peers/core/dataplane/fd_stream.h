#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QString>

#include <sys/socket.h>

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace kerravo::corepeer {

// A non-blocking stream socket held by its bare descriptor, with the few steps
// a proxy hand-shake takes on it: read until enough has come, send a short
// answer, connect. No time limits of its own: whoever runs the hand-shake
// aborts the stream when its limit passes, which ends any wait with false.
// Lives on one loop; a wait resumes the coroutine from the loop's notifier.
// Each `co_await` on it stands in a statement of its own (`const bool ok =
// co_await ...`): GCC 12 mis-compiles these awaitables inside a condition.
class FdStream {
public:
    using End = std::pair<QHostAddress, quint16>;

    FdStream() = default;
    explicit FdStream(int fd); // takes the descriptor, made non-blocking
    // Takes a non-blocking descriptor whose peer is known (an accepted one).
    FdStream(int fd, End peer) : fd_(fd), peer_(std::move(peer)) {}
    // The address and port of a socket address (an IPv4 one mapped into IPv6
    // as itself).
    static End endAt(const sockaddr_storage &address);
    ~FdStream();
    FdStream(const FdStream &) = delete;
    FdStream &operator=(const FdStream &) = delete;

    bool isOpen() const { return fd_ >= 0; }
    int descriptor() const { return fd_; }
    // The read bytes nobody took yet.
    QByteArray &inbox() { return inbox_; }
    const QString &error() const { return error_; }

    struct Fill;
    struct Connected;
    struct Drained;
    struct Ready;
    // Reads until the inbox holds at least `count` bytes; false when the peer
    // ends or fails first, or the stream is aborted.
    Fill fill(qsizetype count);
    // Waits for more bytes and adds them to the inbox; false as above.
    Fill readMore();
    // Sends `bytes` now, as far as the socket takes them; the rest waits in
    // the outbox for whoever carries the stream on. False when the socket failed.
    bool send(const QByteArray &bytes);
    QByteArray takeOutbox() { return std::exchange(outbox_, QByteArray()); }
    // Waits until the outbox went out; false when the stream failed or was
    // aborted first.
    Drained drained();
    // Waits until the socket has something to read (or has ended), or room
    // to write, without reading or writing; false once the stream is aborted.
    Ready readable();
    Ready writable();

    // Opens a stream of its own to `address`:`port`; `co_await connected()`
    // then tells whether it came up (false with error() when it could not be
    // opened or the stream was aborted first).
    void startConnect(const QHostAddress &address, quint16 port);
    Connected connected();

    // The addresses of both ends.
    QHostAddress peerAddress();
    quint16 peerPort();
    QHostAddress localAddress();
    quint16 localPort();

    // Ends every wait with false and closes the stream.
    void abort();
    // Sends `answer`, ends the stream's sending side and closes it once the
    // peer has closed too or `lingerMs` passed: the answer is not lost to a
    // reset caused by what the peer still sends.
    void closeWith(const QByteArray &answer, int lingerMs);
    // Hands the descriptor on (no wait may be pending); the stream is closed.
    int release();
    // Takes a connected non-blocking descriptor in place of what it held
    // (no wait may be pending).
    void adopt(int fd);

    struct Fill {
        FdStream &stream;
        qsizetype count;
        bool await_ready() { return stream.readyFor(count); }
        void await_suspend(std::coroutine_handle<> handle) {
            stream.wait(handle, QSocketNotifier::Read, count);
        }
        bool await_resume() const { return stream.isOpen() && stream.inbox_.size() >= count; }
    };
    struct Connected {
        FdStream &stream;
        bool await_ready() const {
            return !stream.isOpen() || !stream.connecting_ || stream.connectSettled();
        }
        void await_suspend(std::coroutine_handle<> handle) { stream.wait(handle, QSocketNotifier::Write, 0); }
        bool await_resume() { return stream.connectOutcome(); }
    };

    struct Drained {
        FdStream &stream;
        bool await_ready() const { return !stream.isOpen() || stream.outbox_.isEmpty(); }
        void await_suspend(std::coroutine_handle<> handle) { stream.wait(handle, QSocketNotifier::Write, 0); }
        bool await_resume() const { return stream.isOpen() && stream.outbox_.isEmpty(); }
    };

    struct Ready {
        FdStream &stream;
        QSocketNotifier::Type type;
        bool await_ready() const { return !stream.isOpen(); }
        void await_suspend(std::coroutine_handle<> handle) { stream.wait(handle, type, 0); }
        bool await_resume() const { return stream.isOpen(); }
    };

private:
    void wait(std::coroutine_handle<> handle, QSocketNotifier::Type type, qsizetype wanted);
    // Reads until the inbox holds `count` bytes (1), the socket has no more
    // for now (0), or it ended, failed or is closed (-1).
    int pull(qsizetype count);
    // Whether a read wait for `count` bytes is over without waiting: the
    // bytes are in, or the stream is done.
    bool readyFor(qsizetype count);
    bool connectOutcome();
    // Whether the connect under way has come to an end already: one to this
    // machine is mostly done when the call that started it returns, and is
    // then taken on without a turn of the loop.
    bool connectSettled() const;
    QSocketNotifier &notifier(QSocketNotifier::Type type);
    void woken(QSocketNotifier::Type type);
    void dropNotifiers();
    // Asked of the system once each; the peer of a stream opened here is known.
    const End &end(std::optional<End> &slot, bool peer);

    int fd_ = -1;
    QByteArray inbox_, outbox_;
    QString error_;
    std::unique_ptr<QSocketNotifier> readable_, writable_;
    std::vector<std::unique_ptr<QSocketNotifier>> retired_; // switched off, gone with the stream
    std::coroutine_handle<> waiting_;
    qsizetype wanted_ = 0;
    bool connecting_ = false;
    // Bytes went out since the last read: the peer answers them, which takes
    // it a round trip, so a read before the notifier says so finds nothing.
    bool answerAwaited_ = false;
    std::optional<End> peer_, local_;
};

} // namespace kerravo::corepeer
