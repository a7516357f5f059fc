#pragma once

#include "stream_codec.h"

#include <QList>
#include <QPair>

namespace kerravo::corepeer {

// The client side of a WebSocket (RFC 6455): the upgrade request, then binary
// frames, masked going out; pings are answered, a close frame ends the stream.
class WebSocketLayer final : public StreamCodec {
public:
    // `host` is the Host header unless `headers` name one.
    WebSocketLayer(const QString &host, const QString &path,
                   const QList<QPair<QByteArray, QByteArray>> &headers);

    QByteArray start() override;
    bool ready() const override { return upgraded_; }
    bool encode(QByteArrayView plain, QByteArray &out) override;
    bool decode(QByteArrayView wire, QByteArray &plain, QByteArray &reply) override;
    bool halfClose() const override { return false; }
    bool ended() const override { return closed_; }

    static constexpr qint64 maxFramePayload = 16 * 1024 * 1024;
    static constexpr int maxResponseHead = 16 * 1024;

private:
    bool readResponse(QByteArray &reply);
    void frame(int opcode, QByteArrayView payload, QByteArray &out);
    bool readFrames(QByteArray &plain, QByteArray &reply);

    QByteArray request_;
    QByteArray key_;
    QByteArray in_; // bytes not yet taken
    QByteArray held_;
    QByteArray message_; // a fragmented control frame is not allowed; data fragments pass on at once
    bool upgraded_ = false;
    bool closed_ = false;
};

} // namespace kerravo::corepeer
