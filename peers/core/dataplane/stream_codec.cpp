/*
 * Runs bytes between a plain stream and a node's wire through stacked layers, index 0 being
 * nearest the plain side. Outgoing bytes climb the indexes in `encodeBelow`; incoming ones descend
 * them in `decodeLayers`, and what a layer answers goes back out through the layers below it. A
 * hand-shake begins with `start` and feeds answers to `decode` until the chain is ready, after
 * which payload may flow. The top header and the last wire bytes of a hand-shake may be held
 * meanwhile, and every sending path has to put them first.
 */
#include "stream_codec.h"

#include "core/completion.h"
#include "fd_stream.h"

#include <QPointer>

namespace kerravo::corepeer {

namespace {
constexpr qint64 maxHandshakeBytes = 256 * 1024;

// One answer of the node during the hand-shake: passed through the layers,
// with what they send back in `reply`; the reason when it cannot go on.
QString takeAnswer(CodecChain *chain, const QByteArray &wire, qint64 &seen, QByteArray *early,
                   QByteArray &reply) {
    // The count runs over the whole hand-shake, not one answer, and is tested before the layers
    // see the bytes. Exactly 262144 bytes still pass.
    seen += wire.size();
    if (seen > maxHandshakeBytes)
        return QStringLiteral("hand-shake too long");
    if (!chain->decode(wire, *early, reply))
        return chain->layerError();
    return {};
}

QString closedDuringHandshake() {
    return QStringLiteral("the node closed the connection during the hand-shake");
}
} // namespace

// {a, b} stacked on {c, d} gives {a, b, c, d}. Only layers move, so neither chain may be holding
// bytes: a held header belongs to layer 0, and this chain's layer 0 moves down.
void CodecChain::stackOnTop(CodecChain &&upper) {
    std::vector<std::unique_ptr<StreamCodec>> layers = std::move(upper.layers_);
    for (auto &layer : layers_)
        layers.push_back(std::move(layer));
    layers_ = std::move(layers);
}

bool CodecChain::encodeBelow(std::size_t from, QByteArray data, QByteArray &out) {
    // A layer that gives nothing is holding the data until it is ready, so the pass ends there and
    // still succeeds. With `from` past the last layer the data goes to `out` as it is.
    for (std::size_t i = from; i < layers_.size() && !data.isEmpty(); ++i) {
        if (layers_[i]->transparent())
            continue;
        QByteArray next;
        if (!layers_[i]->encode(data, next))
            return false;
        data = std::move(next);
    }
    out += data;
    return true;
}

QByteArray CodecChain::start() {
    // The wire-most layer speaks first; what the upper ones send passes the
    // layers below them (which hold it until they are ready).
    QByteArray out;
    // For {vmess, ws, tls} the opening of tls goes out bare, that of ws through tls, and that of
    // vmess through ws and tls.
    for (std::size_t i = layers_.size(); i-- > 0;) {
        QByteArray opening = layers_[i]->start();
        // Only the top layer may wait; the openings of lower layers are needed to make the chain
        // ready.
        if (i == 0 && layers_[i]->startMayWait()) {
            heldStart_ = std::move(opening);
            break;
        }
        // A failure shows only in `layerError`, which the caller has to check after `start`.
        if (!encodeBelow(i + 1, std::move(opening), out))
            return out;
    }
    return out;
}

void CodecChain::placeHeldWire(QByteArray &out, qsizetype from) {
    // Inserted rather than appended, because `out` may already hold earlier bytes before `from`
    // and newer ones after it. The exchange empties the store, so the bytes go out once.
    if (!heldWire_.isEmpty())
        out.insert(from, std::exchange(heldWire_, QByteArray()));
}

// The held header is already in layer 0's wire form and so enters at layer 1. Once nothing is
// held, a further call adds nothing.
bool CodecChain::releaseStart(QByteArray &out) {
    const qsizetype from = out.size();
    if (!heldStart_.isEmpty() && !encodeBelow(1, std::exchange(heldStart_, QByteArray()), out))
        return false;
    placeHeldWire(out, from);
    return true;
}

bool CodecChain::ready() const {
    for (const auto &layer : layers_)
        if (!layer->ready())
            return false;
    return true;
}

bool CodecChain::encode(QByteArrayView plain, QByteArray &out) {
    if (layers_.empty()) {
        out += plain;
        return true;
    }
    if (heldStart_.isEmpty())
        return encodeBelow(0, plain.toByteArray(), out);
    // The first payload goes in the same message as the header.
    QByteArray first = std::exchange(heldStart_, QByteArray());
    // Layer 0 appends its payload to the header in `first`, and the lower layers then see one
    // block. Passing it through layer 0 again would wrap the header twice.
    if (!layers_[0]->encode(plain, first))
        return false;
    const qsizetype from = out.size();
    if (!encodeBelow(1, std::move(first), out))
        return false;
    placeHeldWire(out, from);
    return true;
}

bool CodecChain::decode(QByteArrayView wire, QByteArray &plain, QByteArray &reply) {
    // What the layers answer was made after what is held for the wire.
    const qsizetype from = reply.size();
    const bool decoded = decodeLayers(wire, plain, reply);
    // With no answer to send, the held bytes stay back for the first payload.
    if (reply.size() > from)
        placeHeldWire(reply, from);
    return decoded;
}

bool CodecChain::decodeLayers(QByteArrayView wire, QByteArray &plain, QByteArray &reply) {
    // The wire-most layer reads the caller's bytes where they are; each
    // layer above gets what the one below made, moved, and a layer that
    // passes bytes unchanged is skipped.
    QByteArray data;
    bool fromWire = true;
    for (std::size_t i = layers_.size(); i-- > 0;) {
        if (layers_[i]->transparent())
            continue;
        QByteArray up;
        QByteArray back;
        if (!layers_[i]->decode(fromWire ? wire : QByteArrayView(data), up, back))
            return false;
        fromWire = false;
        // An answer of layer i passes only the layers nearer the wire: one from ws in {vmess, ws,
        // tls} goes through tls alone.
        if (!back.isEmpty() && !encodeBelow(i + 1, std::move(back), reply))
            return false;
        data = std::move(up);
        // The layer has only part of a unit so far, or took the bytes for itself; those above have
        // nothing to read yet.
        if (data.isEmpty())
            return true;
    }
    // Still set only when there are no layers or all of them are transparent.
    if (fromWire)
        plain += wire;
    else if (plain.isEmpty())
        plain = std::move(data);
    else
        plain += data;
    return true;
}

bool CodecChain::finish(QByteArray &out) {
    // A stream that ends without any payload still sends its header, ahead of the closing bytes.
    if (!releaseStart(out))
        return false;
    // Top layer first: its closing bytes must pass the lower layers before those write their own
    // end.
    for (std::size_t i = 0; i < layers_.size(); ++i) {
        QByteArray closing;
        if (!layers_[i]->finish(closing) || !encodeBelow(i + 1, std::move(closing), out))
            return false;
    }
    return true;
}

bool CodecChain::halfClose() const {
    for (const auto &layer : layers_)
        if (!layer->halfClose())
            return false;
    return true;
}

bool CodecChain::ended() const {
    for (const auto &layer : layers_)
        if (layer->ended())
            return true;
    return false;
}

QString CodecChain::layerError() const {
    for (const auto &layer : layers_)
        if (!layer->error().isEmpty())
            return layer->error();
    return error();
}

QCoro::Task<QString> runHandshake(QTcpSocket *socket, CodecChain *chain, QByteArray *early,
                                  Deadline deadline) {
    // The socket may be deleted while the coroutine waits, so the guard is checked before the
    // socket is touched again. `chain` and `early` have no such guard and must outlive the call.
    QPointer<QTcpSocket> guard(socket);
    const QByteArray hello = chain->start();
    if (!chain->layerError().isEmpty())
        co_return chain->layerError();
    socket->write(hello);
    qint64 seen = 0;
    while (!chain->ready()) {
        const bool more = co_await waitForBytes(socket, 1, deadline);
        if (!guard)
            co_return QStringLiteral("closed");
        // The wait ends false for a timeout and a lost connection alike; the deadline tells which
        // it was.
        if (!more)
            co_return deadline.passed() ? QStringLiteral("hand-shake timed out") : closedDuringHandshake();
        QByteArray reply;
        if (QString error = takeAnswer(chain, socket->readAll(), seen, early, reply); !error.isEmpty())
            co_return error;
        if (!reply.isEmpty())
            socket->write(reply);
    }
    // The chain may still hold its header here; the first `encode` sends it.
    co_return QString();
}

QCoro::Task<QString> runHandshake(FdStream &stream, CodecChain *chain, QByteArray hello, QByteArray *early) {
    if (!stream.send(hello))
        co_return stream.error();
    qint64 seen = 0;
    while (!chain->ready()) {
        const bool more = co_await stream.readMore();
        if (!more)
            co_return closedDuringHandshake();
        QByteArray reply;
        // Taking the inbox leaves it empty, so no bytes are decoded twice.
        const QByteArray wire = std::exchange(stream.inbox(), QByteArray());
        if (QString error = takeAnswer(chain, wire, seen, early, reply); !error.isEmpty())
            co_return error;
        // The last flight is kept back only when the chain is ready. Holding an earlier one would
        // leave both ends waiting for each other.
        if (chain->ready() && chain->holdsStart()) {
            chain->holdWire(reply);
            break;
        }
        if (!stream.send(reply))
            co_return stream.error();
    }
    // The relay takes the stream with nothing of the hand-shake left to send.
    const bool sent = co_await stream.drained();
    if (!sent)
        co_return closedDuringHandshake();
    co_return QString();
}

bool NodeStream::write(QByteArrayView plain) {
    if (!socket)
        return false;
    if (!codec)
        return socket->write(plain.data(), plain.size()) == plain.size();
    QByteArray wire;
    if (!codec->encode(plain, wire))
        return false;
    // Compared with the size of the wire form, which can differ from that of `plain`.
    return socket->write(wire) == wire.size();
}

QCoro::Task<std::optional<QByteArray>> NodeStream::read(Deadline deadline) {
    QTcpSocket *raw = socket.get();
    QPointer<QTcpSocket> guard(raw);
    // Goes round again when the bytes that came gave no plain ones, such as part of a frame.
    while (true) {
        if (!early.isEmpty())
            co_return std::exchange(early, QByteArray());
        const bool more = co_await waitForBytes(raw, 1, deadline);
        if (!guard || !more)
            co_return std::nullopt;
        // Tested after `early` was handed out, so payload that came together with the peer's close
        // still reaches the caller.
        if (codec && codec->ended())
            co_return std::nullopt;
        const QByteArray wire = raw->readAll();
        if (!codec) {
            early = wire;
            continue;
        }
        QByteArray reply;
        if (!codec->decode(wire, early, reply))
            co_return std::nullopt;
        if (!reply.isEmpty())
            raw->write(reply);
    }
}

} // namespace kerravo::corepeer
