#pragma once

#include "delivered_count.h"
#include "runtime/clock.h"
#include "stream_codec.h"

#include <QObject>
#include <QSocketNotifier>

#include <functional>
#include <memory>

namespace kerravo::corepeer {

// Relays between a client's plain stream and a node's stream through the node's
// layers: what the client sends is encoded for the node, what the node sends
// is decoded for the client (and any answer the layers owe the node goes back
// to it). Owns both descriptors. Reading stops while the other side's queue is
// full; an end of stream is passed on once the queue towards that side is sent.
// A layer that fails ends the relay, and `error()` says why. A node that
// leaves the client's first bytes unanswered for `answerLimitMs` ends it too:
// servers of these protocols answer wrong credentials with silence.
class CodecRelay : public QObject {
    Q_OBJECT
public:
    using Counter = std::function<void(qint64 upload, qint64 download)>;

    CodecRelay(int client, int upstream, std::unique_ptr<CodecChain> codec, QByteArray toUpstream,
               QByteArray toClient, Counter count, int answerLimitMs, QObject *parent = nullptr);
    ~CodecRelay() override;

    void close();
    bool isOpen() const { return open_; }
    const QString &error() const { return error_; }
    // Whether anything came back from the node.
    bool heardFromNode() const { return heard_; }

signals:
    void finished();

private:
    struct Queue {
        QByteArray data;
        qsizetype head = 0;
        qsizetype size() const { return data.size() - head; }
        void append(const QByteArray &bytes);
    };
    void pump();
    // Sends what `queue` holds; `flags` are the send's own (MSG_MORE when the
    // stream's end follows). False once the relay failed.
    bool flush(int fd, Queue &queue, int flags = 0);
    void failWith(const QString &why);
    // Counts what the client has received of what it was handed (`ending`: all).
    void settleDownload(bool ending);
    void update();
    void releaseStart();

    int client_, upstream_;
    std::unique_ptr<CodecChain> codec_;
    Queue toClient_, toUpstream_;
    bool clientEnded_ = false, upstreamEnded_ = false; // read their end of stream
    bool upstreamShut_ = false;                        // our end of stream sent to the node
    std::unique_ptr<QSocketNotifier> clientRead_, clientWrite_, upstreamRead_, upstreamWrite_;
    Counter count_;
    qint64 firstToClient_ = 0;                     // the session's first bytes for the client, counted by it
    qint64 clientWritten_ = 0, clientCounted_ = 0; // relayed to the client; counted as received
    DeliveredCount clientDelivered_;               // what of them the client has received
    QString error_;
    bool open_ = true;
    bool heard_ = false;
    bool sentToNode_ = false; // payload of the client went out
    bool pumping_ = false;
    // Each side is read once its notifier said so: the client, just answered
    // by the hand-shake, has not spoken yet.
    bool clientReadable_ = false, upstreamReadable_ = false;
    int answerLimitMs_;
    ClockTimer answerTimer_;
    ClockTimer startTimer_;  // sends a held header when the client says nothing
    ClockTimer settleTimer_; // while bytes handed to the client are not all received
};

} // namespace kerravo::corepeer
