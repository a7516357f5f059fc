#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace kerravo::corepeer {

// The server side of a WebSocket (RFC 6455) as the controller's streams need
// it: the answer to an upgrade, unmasked text frames out, and the client's
// masked frames read for their pings and close.
namespace websocket {

// The Sec-WebSocket-Accept value for a client's key.
QByteArray acceptKey(QByteArrayView clientKey);
QByteArray textFrame(QByteArrayView payload);
QByteArray closeFrame(quint16 code);
QByteArray pongFrame(QByteArrayView payload);

// What a client sent, frame by frame. Client frames must be masked, control
// frames short and whole, data frames small: the streams take no messages.
class ClientFrames {
public:
    static constexpr qsizetype maxPayload = 4096;
    enum class Result { NeedMore, Ping, Pong, Close, Data, Failed };

    // Reads one frame from the front of `buffer`; for Ping, `payload` is what
    // the pong carries.
    Result read(QByteArray &buffer, QByteArray &payload);
};

} // namespace websocket
} // namespace kerravo::corepeer
