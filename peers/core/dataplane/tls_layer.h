#pragma once

#include "stream_codec.h"

#include <QStringList>

namespace kerravo::corepeer {

// TLS to a node over memory buffers (OpenSSL), so that the relay keeps owning
// the socket. The certificate is checked against the system's trust store and
// `serverName` unless `verify` is off.
//
// Sessions the node offers are kept per `node` (its address) together with
// the name, protocols and verification, and a later connection with all of
// those the same resumes one, each at most once: the node then skips the
// certificate and its signature.
class TlsLayer final : public StreamCodec {
public:
    TlsLayer(const QString &serverName, const QStringList &alpn, bool verify, const QString &node = {});
    ~TlsLayer() override;

    // Whether the hand-shake resumed an earlier session.
    bool resumed() const;
    // Forgets every kept session.
    static void forgetSessions();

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
