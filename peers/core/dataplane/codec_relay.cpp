#include "codec_relay.h"

#include "epoll_dispatcher.h"

#include <algorithm>
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace kerravo::corepeer {

namespace {
constexpr qsizetype readSize = 256 * 1024;
// Reading from one side pauses while this much waits for the other.
constexpr qsizetype queueLimit = 1024 * 1024;
// What a queue holds before it is sent between the reads of one wake-up.
constexpr qsizetype sendAtLeast = 64 * 1024;
// How long a node's header waits for the client's first bytes to go with
// them. Clients speak within a round trip of the proxy's answer; a stream
// whose server speaks first gets its header on its own after this.
constexpr int startWaitMs = 20;

char *readBuffer() {
    // One per thread: every relay of a loop shares it.
    thread_local std::unique_ptr<char[]> buffer(new char[readSize]);
    return buffer.get();
}
} // namespace

void CodecRelay::Queue::append(const QByteArray &bytes) {
    if (head > 0 && head >= data.size() / 2) {
        data.remove(0, head);
        head = 0;
    }
    data += bytes;
}

CodecRelay::CodecRelay(int client, int upstream, std::unique_ptr<CodecChain> codec, QByteArray toUpstream,
                       QByteArray toClient, Counter count, int answerLimitMs, QObject *parent)
    : QObject(parent), client_(client), upstream_(upstream), codec_(std::move(codec)),
      count_(std::move(count)), answerLimitMs_(answerLimitMs) {
    clientRead_ = std::make_unique<StreamNotifier>(client, QSocketNotifier::Read);
    clientWrite_ = std::make_unique<StreamNotifier>(client, QSocketNotifier::Write);
    upstreamRead_ = std::make_unique<StreamNotifier>(upstream, QSocketNotifier::Read);
    upstreamWrite_ = std::make_unique<StreamNotifier>(upstream, QSocketNotifier::Write);
    // A side is read when its notifier said so, until it has nothing more:
    // reading a side that said nothing costs a call that finds nothing.
    connect(clientRead_.get(), &QSocketNotifier::activated, this, [this] {
        clientReadable_ = true;
        pump();
    });
    connect(upstreamRead_.get(), &QSocketNotifier::activated, this, [this] {
        upstreamReadable_ = true;
        pump();
    });
    for (QSocketNotifier *n : {clientWrite_.get(), upstreamWrite_.get()})
        connect(n, &QSocketNotifier::activated, this, &CodecRelay::pump);
    QByteArray wire;
    if (!toUpstream.isEmpty() && !codec_->encode(toUpstream, wire)) {
        failWith(codec_->layerError());
        return;
    }
    toUpstream_.append(wire);
    sentToNode_ = !wire.isEmpty();
    clientDelivered_.start(client, toClient.size());
    if (!toClient.isEmpty()) {
        firstToClient_ = toClient.size();
        toClient_.append(toClient);
        heard_ = true;
    }
    if (codec_->holdsStart())
        startTimer_.startSingleShot(std::chrono::milliseconds(startWaitMs), [this] { releaseStart(); });
    pump();
}

void CodecRelay::releaseStart() {
    if (!open_ || !codec_->holdsStart())
        return;
    QByteArray wire;
    if (!codec_->releaseStart(wire)) {
        failWith(codec_->layerError());
        return;
    }
    toUpstream_.append(wire);
    update();
}

CodecRelay::~CodecRelay() {
    close();
}

void CodecRelay::settleDownload(bool ending) {
    // What the client has received counts, not what the node sent ahead: the
    // bytes its system has not had acknowledged are still on their way.
    const qint64 delivered = clientDelivered_.of(client_, clientWritten_, ending);
    if (delivered > clientCounted_) {
        count_(0, delivered - clientCounted_);
        clientCounted_ = delivered;
    }
    // A client that takes the rest wakes nothing here: looked at again soon.
    if (!ending && clientCounted_ < clientWritten_ && !settleTimer_.isActive())
        settleTimer_.startSingleShot(std::chrono::milliseconds(250), [this] {
            if (open_)
                settleDownload(false);
        });
}

void CodecRelay::close() {
    if (!open_)
        return;
    open_ = false;
    settleTimer_.stop();
    settleDownload(true);
    answerTimer_.stop();
    startTimer_.stop();
    clientRead_.reset();
    clientWrite_.reset();
    upstreamRead_.reset();
    upstreamWrite_.reset();
    closeStream(client_);
    closeStream(upstream_);
}

void CodecRelay::failWith(const QString &why) {
    if (!open_)
        return;
    if (error_.isEmpty())
        error_ = why;
    close();
    emit finished();
}

bool CodecRelay::flush(int fd, Queue &queue, int flags) {
    while (queue.size() > 0) {
        const ssize_t n = ::send(fd, queue.data.constData() + queue.head, static_cast<size_t>(queue.size()),
                                 MSG_NOSIGNAL | flags);
        if (n > 0) {
            queue.head += n;
            if (&queue == &toClient_) {
                // The session counted the first bytes itself.
                const qint64 first = std::min<qint64>(n, firstToClient_);
                firstToClient_ -= first;
                clientWritten_ += n - first;
            }
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        failWith(QStringLiteral("send failed: %1").arg(QString::fromLocal8Bit(strerror(errno))));
        return false;
    }
    queue.data.clear();
    queue.head = 0;
    return true;
}

void CodecRelay::pump() {
    if (!open_ || pumping_)
        return;
    pumping_ = true;
    char *buffer = readBuffer();
    // A bounded number of rounds per wake-up keeps one busy stream from starving the others.
    for (int round = 0; round < 16 && open_; ++round) {
        bool progressed = false;
        // After the first round a queue goes out only once it has grown: a
        // short answer leaves with what follows it, its end among it, when
        // the sides have nothing more.
        const auto due = [round](const Queue &queue) { return round == 0 || queue.size() >= sendAtLeast; };
        if ((due(toUpstream_) && !flush(upstream_, toUpstream_)) ||
            (due(toClient_) && !flush(client_, toClient_)))
            break;
        if (clientReadable_ && !clientEnded_ && toUpstream_.size() < queueLimit) {
            const ssize_t got = ::recv(client_, buffer, readSize, 0);
            if (got > 0) {
                progressed = true;
                EpollDispatcher::noteRead(got);
                count_(got, 0);
                QByteArray wire;
                if (!codec_->encode(QByteArrayView(buffer, got), wire)) {
                    failWith(codec_->layerError());
                    break;
                }
                toUpstream_.append(wire);
                sentToNode_ = true;
                // A short read drained the client for now; its notifier says
                // when more comes. (The node's side is read on to its end, so
                // that an answer and its end leave together.)
                if (got < readSize)
                    clientReadable_ = false;
            } else if (got == 0) {
                progressed = true;
                clientEnded_ = true;
                QByteArray closing;
                if (!codec_->finish(closing)) {
                    failWith(codec_->layerError());
                    break;
                }
                toUpstream_.append(closing);
            } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                clientReadable_ = false;
            } else if (errno != EINTR) {
                failWith(
                    QStringLiteral("client read failed: %1").arg(QString::fromLocal8Bit(strerror(errno))));
                break;
            }
        }
        if (upstreamReadable_ && !upstreamEnded_ && toClient_.size() < queueLimit) {
            const ssize_t got = ::recv(upstream_, buffer, readSize, 0);
            if (got > 0) {
                progressed = true;
                EpollDispatcher::noteRead(got);
                QByteArray plain, reply;
                if (!codec_->decode(QByteArrayView(buffer, got), plain, reply)) {
                    failWith(codec_->layerError());
                    break;
                }
                if (!plain.isEmpty()) {
                    heard_ = true;
                    toClient_.append(plain);
                }
                toUpstream_.append(reply);
                if (codec_->ended())
                    upstreamEnded_ = true;
            } else if (got == 0) {
                progressed = true;
                upstreamEnded_ = true;
            } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                upstreamReadable_ = false;
            } else if (errno != EINTR) {
                failWith(QStringLiteral("node read failed: %1").arg(QString::fromLocal8Bit(strerror(errno))));
                break;
            }
        }
        if (!progressed)
            break;
    }
    pumping_ = false;
    if (open_)
        update();
}

void CodecRelay::update() {
    // Once the node's side has ended, the client's end follows what is sent
    // to it now: held for it, both leave in one segment.
    if (!flush(upstream_, toUpstream_) || !flush(client_, toClient_, upstreamEnded_ ? MSG_MORE : 0))
        return;
    settleDownload(false);
    if (heard_) {
        answerTimer_.stop();
    } else if (answerLimitMs_ > 0 && !answerTimer_.isActive() && (clientEnded_ || sentToNode_)) {
        answerTimer_.startSingleShot(std::chrono::milliseconds(answerLimitMs_), [this] {
            failWith(QStringLiteral("no answer from the node within %1 s (wrong password or uuid?)")
                         .arg(answerLimitMs_ / 1000));
        });
    }
    // Ends pass on once what precedes them is out.
    if (clientEnded_ && !upstreamShut_ && toUpstream_.size() == 0) {
        upstreamShut_ = true;
        if (codec_->halfClose())
            ::shutdown(upstream_, SHUT_WR);
    }
    // The node's end ends the connection: its layers have nothing more to say,
    // and a node does not read on after its own end. Closing passes it on.
    if (upstreamEnded_ && toClient_.size() == 0) {
        close();
        emit finished();
        return;
    }
    clientRead_->setEnabled(!clientEnded_ && toUpstream_.size() < queueLimit);
    upstreamRead_->setEnabled(!upstreamEnded_ && toClient_.size() < queueLimit);
    clientWrite_->setEnabled(toClient_.size() > 0);
    upstreamWrite_->setEnabled(toUpstream_.size() > 0);
}

} // namespace kerravo::corepeer
