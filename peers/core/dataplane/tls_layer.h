#pragma once

#include "stream_codec.h"

#include <QStringList>

namespace kerravo::corepeer {

// TLS to a node over memory buffers (OpenSSL), so that the relay keeps owning
// the socket. The certificate is checked against the system's trust store and
// `serverName` unless `verify` is off.
class TlsLayer final : public StreamCodec {
public:
    TlsLayer(const QString &serverName, const QStringList &alpn, bool verify);
    ~TlsLayer() override;

    QByteArray start() override;
    bool ready() const override { return done_; }
    bool encode(QByteArrayView plain, QByteArray &out) override;
    bool decode(QByteArrayView wire, QByteArray &plain, QByteArray &reply) override;
    bool halfClose() const override { return false; }
    bool ended() const override { return closed_; }

private:
    bool drainWire(QByteArray &out);
    bool step(QByteArray &reply);
    bool failWithSsl(const QString &what);

    struct Handles;
    std::unique_ptr<Handles> ssl_;
    QByteArray held_; // plain bytes given before the hand-shake ended
    bool done_ = false;
    bool closed_ = false;
};

} // namespace kerravo::corepeer
