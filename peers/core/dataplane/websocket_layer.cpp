/*
 * Carries a byte stream inside a WebSocket connection, from the client's side. The constructor
 * builds the upgrade request that `start` hands out; until the server's 101 answer has been
 * checked, `encode` only collects data in `held_`. `decode` first reads that answer and then takes
 * frames apart, adding payload to `plain` and whatever must go back to the server, such as the
 * held data or a pong, to `reply`. The caller therefore has to send `reply` on, or early data is
 * lost.
 */
#include "websocket_layer.h"

#include "crypto.h"

#include <cstring>

namespace kerravo::corepeer {

namespace {
// The fixed GUID of RFC 6455. The server hashes it together with the request's key, which shows
// that it really speaks WebSocket.
constexpr char acceptGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// XORs the data in place with the repeating 4-byte key, eight bytes at a time. 13 bytes take one
// wide step and five single ones; since the wide part ends at a multiple of 8, `i % 4` carries on
// at the right key byte.
void mask(char *data, qsizetype size, const unsigned char key[4]) {
    quint64 wide = 0;
    for (int i = 0; i < 8; ++i)
        wide |= quint64(key[i % 4]) << (8 * i);
    qsizetype i = 0;
    for (; i + 8 <= size; i += 8) {
        quint64 word;
        // Copied through `memcpy` because the payload starts at an arbitrary offset and may not be
        // aligned for a 64-bit access.
        std::memcpy(&word, data + i, 8);
        word ^= wide;
        std::memcpy(data + i, &word, 8);
    }
    for (; i < size; ++i)
        data[i] = char(data[i] ^ key[i % 4]);
}
} // namespace

WebSocketLayer::WebSocketLayer(const QString &host, const QString &path,
                               const QList<QPair<QByteArray, QByteArray>> &headers) {
    key_ = crypto::randomBytes(16).toBase64();
    QByteArray target = path.toUtf8();
    if (!target.startsWith('/'))
        target.prepend('/');
    QByteArray request = "GET " + target + " HTTP/1.1\r\n";
    bool hasHost = false;
    QByteArray extra;
    for (const auto &[name, value] : headers) {
        // A header may not break the request open.
        if (name.isEmpty() || name.contains('\r') || name.contains('\n') || name.contains(':') ||
            value.contains('\r') || value.contains('\n'))
            continue;
        const QByteArray lower = name.toLower();
        // The layer writes these itself below; a second copy from the configuration could
        // contradict the handshake.
        if (lower == "upgrade" || lower == "connection" || lower.startsWith("sec-websocket-"))
            continue;
        // A configured Host replaces the default one, so the name sent can differ from `host`.
        hasHost = hasHost || lower == "host";
        extra += name + ": " + value + "\r\n";
    }
    if (!hasHost)
        request += "Host: " + host.toUtf8() + "\r\n";
    request += extra;
    request += "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key_ +
               "\r\nSec-WebSocket-Version: 13\r\n\r\n";
    request_ = request;
}

QByteArray WebSocketLayer::start() {
    return request_;
}

// Appends one complete frame to `out`. The masking a client owes the server is done on the copy in
// `out`, so the caller's payload stays unchanged.
void WebSocketLayer::frame(int opcode, QByteArrayView payload, QByteArray &out) {
    const qsizetype size = payload.size();
    QByteArray head;
    head += char(0x80 | opcode);
    // The shortest length form that fits: 125 bytes take one length byte, 200 bytes the marker 126
    // and then 00 C8, and anything above 65535 the marker 127 and eight bytes. The top bit of the
    // first length byte says the frame is masked.
    if (size < 126) {
        head += char(0x80 | size);
    } else if (size <= 0xffff) {
        head += char(0x80 | 126);
        head += char(size >> 8);
        head += char(size & 0xff);
    } else {
        head += char(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8)
            head += char((quint64(size) >> shift) & 0xff);
    }
    const QByteArray maskKey = crypto::randomBytes(4);
    head += maskKey;
    // An offset, not a pointer, because the appends below may move the buffer.
    const qsizetype start = out.size();
    out += head;
    out += payload;
    mask(out.data() + start + head.size(), size,
         reinterpret_cast<const unsigned char *>(maskKey.constData()));
}

bool WebSocketLayer::encode(QByteArrayView plain, QByteArray &out) {
    if (plain.isEmpty())
        return true;
    if (!upgraded_) {
        // Frames may not go out before the server has agreed to the upgrade.
        held_ += plain;
        return true;
    }
    frame(0x2, plain, out);
    return true;
}

// Waits for the whole response head, then checks it. True without `upgraded_` set means that more
// bytes are needed.
bool WebSocketLayer::readResponse(QByteArray &reply) {
    const qsizetype end = in_.indexOf("\r\n\r\n");
    if (end < 0) {
        if (in_.size() > maxResponseHead)
            return fail(QStringLiteral("WebSocket upgrade answer too long"));
        return true;
    }
    const QByteArray head = in_.left(end);
    // Only the head is removed: the server may send its first frames in the same read, and
    // `decode` goes on with them right away.
    in_.remove(0, end + 4);
    const QList<QByteArray> lines = head.split('\n');
    const QByteArray status = lines.value(0).trimmed();
    const QList<QByteArray> parts = status.split(' ');
    if (parts.size() < 2 || !parts[0].startsWith("HTTP/1.") || parts[1] != "101")
        return fail(
            QStringLiteral("WebSocket upgrade refused: %1").arg(QString::fromLatin1(status.left(200))));
    bool upgrade = false;
    bool accepted = false;
    // Base64 is case-sensitive, so this value is compared exactly, while the Upgrade value is
    // compared in lower case.
    const QByteArray expected = crypto::sha1(key_ + acceptGuid).toBase64();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = lines[i].left(colon).trimmed().toLower();
        const QByteArray value = lines[i].mid(colon + 1).trimmed();
        if (name == "upgrade")
            upgrade = value.toLower() == "websocket";
        else if (name == "sec-websocket-accept")
            accepted = value == expected;
    }
    if (!upgrade || !accepted)
        return fail(QStringLiteral("WebSocket upgrade answer is not a valid upgrade"));
    upgraded_ = true;
    // Everything held goes out as one binary frame in the call that sets `upgraded_`, so it stays
    // ahead of what `encode` frames later.
    if (!held_.isEmpty())
        frame(0x2, std::exchange(held_, QByteArray()), reply);
    return true;
}

bool WebSocketLayer::readFrames(QByteArray &plain, QByteArray &reply) {
    // `at` moves only past whole frames. An incomplete one stays in `in_` from its first byte and
    // is parsed afresh when more data comes.
    qsizetype at = 0;
    while (!closed_) {
        const qsizetype left = in_.size() - at;
        if (left < 2)
            break;
        const auto *p = reinterpret_cast<const unsigned char *>(in_.constData() + at);
        const bool fin = p[0] & 0x80;
        const int opcode = p[0] & 0x0f;
        if (p[0] & 0x70)
            return fail(QStringLiteral("WebSocket frame with reserved bits"));
        const bool masked = p[1] & 0x80;
        quint64 length = p[1] & 0x7f;
        qsizetype headSize = 2;
        if (length == 126) {
            if (left < 4)
                break;
            // A second byte of 126 followed by 01 00 means 256 bytes of payload behind a 4-byte
            // head.
            length = quint64(p[2]) << 8 | p[3];
            headSize = 4;
        } else if (length == 127) {
            if (left < 10)
                break;
            length = 0;
            for (int i = 0; i < 8; ++i)
                length = length << 8 | p[2 + i];
            headSize = 10;
        }
        // This has to come before the casts to `qsizetype` below: a 64-bit length from the wire
        // could turn negative there and pass for a frame that has already arrived.
        if (length > quint64(maxFramePayload))
            return fail(QStringLiteral("WebSocket frame too large (%1 bytes)").arg(length));
        // A server never masks (RFC 6455 5.1).
        if (masked)
            return fail(QStringLiteral("WebSocket frame from the server is masked"));
        if (left < headSize + qsizetype(length))
            break;
        QByteArray payload = in_.mid(at + headSize, qsizetype(length));
        at += headSize + qsizetype(length);
        // Control frames may come between the fragments of a message. They are handled here and
        // never reach `plain`.
        if (opcode >= 0x8) {
            if (!fin || length > 125)
                return fail(QStringLiteral("WebSocket control frame malformed"));
            if (opcode == 0x8) {
                closed_ = true;
                // Frames behind a close are not read; the buffer is cleared below.
                break;
            }
            // A pong has to carry the ping's payload back unchanged.
            if (opcode == 0x9)
                frame(0xA, payload, reply);
            else if (opcode != 0xA)
                return fail(QStringLiteral("WebSocket frame with unknown opcode %1").arg(opcode));
            continue;
        }
        if (opcode > 0x2)
            return fail(QStringLiteral("WebSocket frame with unknown opcode %1").arg(opcode));
        // Continuation, text and binary frames are all joined alike, since the inner protocol is a
        // plain byte stream and message borders mean nothing to it.
        plain += payload;
    }
    if (closed_)
        in_.clear();
    else
        in_.remove(0, at);
    return true;
}

bool WebSocketLayer::decode(QByteArrayView wire, QByteArray &plain, QByteArray &reply) {
    in_ += wire;
    if (!upgraded_) {
        if (!readResponse(reply))
            return false;
        // The answer's head is still incomplete, and its bytes must not be taken for frames.
        if (!upgraded_)
            return true;
    }
    return readFrames(plain, reply);
}

} // namespace kerravo::corepeer
