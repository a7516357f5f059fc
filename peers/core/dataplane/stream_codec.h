#pragma once

#include "socket_io.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <vector>

namespace kerravo::corepeer {

class FdStream;

// One layer between the plain stream a client sees and the bytes on the wire to
// a node: a protocol's framing and ciphers, WebSocket framing or TLS. Every
// input is outside input: a layer that cannot make sense of it fails, and
// `error()` says why.
class StreamCodec {
public:
    virtual ~StreamCodec() = default;

    // Bytes this layer sends on its own before any payload (a hand-shake).
    virtual QByteArray start() { return {}; }
    // Whether what `start` gives is a request the node answers nothing to
    // before payload follows (a protocol's header): it may then wait and go
    // out with the first payload, one message for the node instead of two.
    virtual bool startMayWait() const { return false; }
    // Whether bytes now pass this layer unchanged both ways (its framing is
    // done with): the chain then hands them on without a copy.
    virtual bool transparent() const { return false; }
    // Whether its hand-shake is done; until then `encode` may hold what it is given.
    virtual bool ready() const { return true; }
    // Plain bytes going out; appends what goes to the layer below.
    virtual bool encode(QByteArrayView plain, QByteArray &out) = 0;
    // Bytes from the layer below: appends the plain bytes to `plain`, and what
    // this layer must send back down (a hand-shake step, a pong, held data) to `reply`.
    virtual bool decode(QByteArrayView wire, QByteArray &plain, QByteArray &reply) = 0;
    // The plain side ended; appends what tells the peer so.
    virtual bool finish(QByteArray & /*out*/) { return true; }
    // Whether a TCP half-close may follow `finish` (TLS and WebSocket peers take
    // a bare end of stream for a broken connection).
    virtual bool halfClose() const { return true; }
    // Whether the peer ended its stream inside this layer (a TLS close, a
    // WebSocket close frame, a last chunk): nothing more comes from it.
    virtual bool ended() const { return false; }

    const QString &error() const { return error_; }

protected:
    bool fail(const QString &why) {
        if (error_.isEmpty())
            error_ = why;
        return false;
    }

private:
    QString error_;
};

// Layers stacked over one TCP stream, the wire-most last: "vmess over ws over
// tls" is {vmess, ws, tls}.
class CodecChain final : public StreamCodec {
public:
    void push(std::unique_ptr<StreamCodec> layer) { layers_.push_back(std::move(layer)); }
    // Takes the layers of `upper` above these (a node reached through this chain).
    void stackOnTop(CodecChain &&upper);
    bool empty() const { return layers_.empty(); }

    QByteArray start() override;
    bool ready() const override;
    bool encode(QByteArrayView plain, QByteArray &out) override;
    bool decode(QByteArrayView wire, QByteArray &plain, QByteArray &reply) override;
    bool finish(QByteArray &out) override;
    bool halfClose() const override;
    bool ended() const override;
    // The first layer's error, else empty.
    QString layerError() const;

    // Whether the top layer's header still waits for the first payload
    // (`start` keeps it back where the layer allows); `encode` and `finish`
    // send it ahead of what they are given, `releaseStart` on its own (for
    // streams whose server speaks first).
    bool holdsStart() const { return !heldStart_.isEmpty(); }
    bool releaseStart(QByteArray &out);
    // Keeps wire bytes back while the start is held (a hand-shake's last
    // flight): they go out ahead of whatever the chain sends next, so that
    // the node reads them and the header in one message.
    void holdWire(const QByteArray &wire) { heldWire_ += wire; }

private:
    // Passes bytes from layer `from` down to the wire.
    bool encodeBelow(std::size_t from, QByteArray data, QByteArray &out);
    bool decodeLayers(QByteArrayView wire, QByteArray &plain, QByteArray &reply);
    // Puts the held wire bytes ahead of what `out` got from `from` on.
    void placeHeldWire(QByteArray &out, qsizetype from);
    std::vector<std::unique_ptr<StreamCodec>> layers_;
    QByteArray heldStart_; // the top layer's header, in that layer's wire form
    QByteArray heldWire_;  // for the wire, ahead of anything the chain sends next
};

// Runs the chain's hand-shakes on a connected socket: what `start` gives goes
// out, answers come in, until every layer is ready. Plain bytes that arrive
// with the last answer are kept in `early`. Gives the reason on failure.
QCoro::Task<QString> runHandshake(QTcpSocket *socket, CodecChain *chain, QByteArray *early,
                                  Deadline deadline);
// The same on a bare connected stream, with the chain's opening `hello`
// already made; the stream's owner keeps the time limit (and aborts it).
// When the chain's header waits for the first payload, the hand-shake's last
// flight waits in the chain with it.
QCoro::Task<QString> runHandshake(FdStream &stream, CodecChain *chain, QByteArray hello, QByteArray *early);

// A stream to a destination through a node, for callers that talk over it
// themselves (the delay tests): writes and reads pass the node's layers.
struct NodeStream {
    SocketPtr socket;
    std::unique_ptr<CodecChain> codec; // null for plain streams
    QByteArray early;                  // plain bytes read during the hand-shake

    bool write(QByteArrayView plain);
    // Some plain bytes, or nothing at the end, on failure or at the deadline.
    QCoro::Task<std::optional<QByteArray>> read(Deadline deadline);
};

} // namespace kerravo::corepeer
