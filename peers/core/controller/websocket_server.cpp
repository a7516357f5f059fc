/*
 * Builds the server's WebSocket frames and takes the client's apart, as plain byte work that keeps
 * no state between calls. Text, pong and close frames go through one writer, which marks each as
 * final and leaves it unmasked. The reader takes one frame per call from the front of the caller's
 * buffer, so a caller repeats the call until it asks for more bytes.
 */
#include "websocket_server.h"

#include "dataplane/crypto.h"

namespace kerravo::corepeer::websocket {

namespace {
QByteArray frame(int opcode, QByteArrayView payload) {
    const qsizetype size = payload.size();
    QByteArray out;
    out.reserve(size + 10);
    out += char(0x80 | opcode);
    // Sizes under 126 fit the second byte; 126 announces a 16-bit length and 127 a 64-bit one,
    // high byte first. A payload of 300 bytes is written as 126, 1, 44.
    if (size < 126) {
        out += char(size);
    } else if (size <= 0xffff) {
        out += char(126);
        out += char(size >> 8);
        out += char(size & 0xff);
    } else {
        out += char(127);
        for (int shift = 56; shift >= 0; shift -= 8)
            out += char((quint64(size) >> shift) & 0xff);
    }
    out += payload;
    return out;
}
} // namespace

QByteArray acceptKey(QByteArrayView clientKey) {
    QByteArray text = clientKey.toByteArray();
    text += "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    return crypto::sha1(text).toBase64();
}

QByteArray textFrame(QByteArrayView payload) {
    return frame(0x1, payload);
}

QByteArray pongFrame(QByteArrayView payload) {
    return frame(0xA, payload);
}

QByteArray closeFrame(quint16 code) {
    const char body[2] = {char(code >> 8), char(code & 0xff)};
    return frame(0x8, QByteArrayView(body, 2));
}

ClientFrames::Result ClientFrames::read(QByteArray &buffer, QByteArray &payload) {
    if (buffer.size() < 2)
        return Result::NeedMore;
    const auto *p = reinterpret_cast<const unsigned char *>(buffer.constData());
    const bool fin = p[0] & 0x80;
    const int opcode = p[0] & 0x0f;
    if ((p[0] & 0x70) || !(p[1] & 0x80))
        return Result::Failed; // reserved bits, or an unmasked client frame
    quint64 length = p[1] & 0x7f;
    qsizetype head = 2;
    if (length == 126) {
        if (buffer.size() < 4)
            return Result::NeedMore;
        length = quint64(p[2]) << 8 | p[3];
        head = 4;
    } else if (length == 127) {
        return Result::Failed; // far past what a client may send here
    }
    if (length > quint64(maxPayload))
        return Result::Failed;
    // NeedMore leaves the buffer untouched, so the caller appends and tries again. A 5-byte
    // payload needs 2 + 4 + 5 = 11 bytes.
    if (buffer.size() < head + 4 + qsizetype(length))
        return Result::NeedMore;
    const unsigned char *key = p + head;
    payload.resize(qsizetype(length));
    // Unmasking must end before the buffer is cut, because `p` and `key` point into it.
    for (qsizetype i = 0; i < qsizetype(length); ++i)
        payload[i] = char(p[head + 4 + i] ^ key[i % 4]);
    buffer.remove(0, head + 4 + qsizetype(length));
    if (opcode >= 0x8 && (!fin || length > 125))
        return Result::Failed;
    switch (opcode) {
    case 0x8:
        return Result::Close;
    case 0x9:
        return Result::Ping;
    case 0xA:
        return Result::Pong;
    case 0x0:
    case 0x1:
    case 0x2:
        return Result::Data;
    default:
        return Result::Failed;
    }
}

} // namespace kerravo::corepeer::websocket
