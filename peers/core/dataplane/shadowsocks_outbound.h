#pragma once

#include "crypto.h"
#include "stream_codec.h"

#include <optional>

namespace kerravo::corepeer {

// Shadowsocks with an AEAD cipher: a random salt per direction, a subkey by
// HKDF-SHA1 from the password's key, then chunks of a sealed length and a
// sealed payload under a counting nonce. The first chunk names the destination.
class ShadowsocksCodec final : public StreamCodec {
public:
    // The cipher by its name in node definitions; nothing for others.
    static std::optional<crypto::AeadKind> cipherOf(const QString &name);

    ShadowsocksCodec(crypto::AeadKind kind, const QByteArray &password, QByteArray address);

    QByteArray start() override;
    bool startMayWait() const override { return true; }
    bool encode(QByteArrayView plain, QByteArray &out) override;
    bool decode(QByteArrayView wire, QByteArray &plain, QByteArray &reply) override;

    static constexpr int maxPayload = 0x3fff;

    // The UDP relay: each datagram on its own, a fresh salt, the subkey's
    // first nonce, the destination (or, from the node, the source) ahead of
    // the payload. Nothing when a packet from the node does not open.
    static QByteArray sealPacket(crypto::AeadKind kind, const QByteArray &password, QByteArrayView plain);
    static std::optional<QByteArray> openPacket(crypto::AeadKind kind, const QByteArray &password,
                                                QByteArrayView packet);

private:
    void sealChunk(QByteArrayView payload, QByteArray &out);

    crypto::AeadKind kind_;
    QByteArray key_;
    QByteArray address_;
    std::unique_ptr<crypto::Aead> sealer_, opener_;
    unsigned char sealNonce_[crypto::aeadNonceSize] = {};
    unsigned char openNonce_[crypto::aeadNonceSize] = {};
    QByteArray in_;
    int pendingLength_ = -1; // a chunk's length, read, its payload not yet
};

} // namespace kerravo::corepeer
