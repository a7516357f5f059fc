#pragma once

#include "crypto.h"
#include "stream_codec.h"

#include <QUuid>

#include <optional>

namespace kerravo::corepeer {

// VMess with the AEAD header (alterId 0): the request header sealed under
// keys derived from the user id and a time-stamped auth id, then a chunked
// body — each chunk a length and a payload sealed with the body key
// (aes-128-gcm, chacha20-poly1305) or left as it is ("none").
class VmessCodec final : public StreamCodec {
public:
    enum class Security { Aes128Gcm = 3, Chacha20Poly1305 = 4, None = 5 };
    // "auto", "aes-128-gcm", "chacha20-poly1305", "none" (also "zero"); nothing for others.
    static std::optional<Security> securityOf(const QString &name);

    // `address` in the port-then-address form; `now` in seconds of the epoch.
    // With `udp` the command is UDP and each chunk is one datagram: `encode`
    // seals what it is given as one chunk, `decode` gives each chunk with its
    // length (two bytes, big-endian) ahead of it.
    VmessCodec(const QUuid &id, Security security, QByteArray address, qint64 now, bool udp = false);

    QByteArray start() override;
    bool startMayWait() const override { return true; }
    bool encode(QByteArrayView plain, QByteArray &out) override;
    bool decode(QByteArrayView wire, QByteArray &plain, QByteArray &reply) override;
    bool finish(QByteArray &out) override;
    bool ended() const override { return ended_; }

    // The nested-HMAC key derivation the AEAD header uses.
    static QByteArray kdf(QByteArrayView key, const std::vector<QByteArray> &path);
    static constexpr int maxChunk = 16 * 1024;

private:
    void sealChunk(QByteArrayView payload, QByteArray &out);
    bool readResponseHeader(qsizetype &at);

    QByteArray cmdKey_;
    Security security_;
    QByteArray address_;
    qint64 now_;
    QByteArray reqKey_, reqIv_, respKey_, respIv_;
    quint8 respCheck_ = 0;
    std::unique_ptr<crypto::Aead> sealer_, opener_;
    quint16 sealCount_ = 0, openCount_ = 0;
    QByteArray in_;
    int respLength_ = -1; // the response header's length, once read
    bool respDone_ = false;
    int pendingLength_ = -1;
    bool ended_ = false; // the node sent its last chunk
    bool udp_ = false;
};

// VLESS without flow: version 0, the user id, no add-ons, CONNECT (or UDP)
// and the destination; the answer is a version and add-ons, then the stream
// as it is (for UDP, datagrams each behind its two-byte length).
class VlessCodec final : public StreamCodec {
public:
    VlessCodec(const QUuid &id, const QByteArray &address, bool udp = false);

    QByteArray start() override { return header_; }
    bool startMayWait() const override { return true; }
    // Once the answer's header is read the stream is the payload as it is.
    bool transparent() const override { return answered_ && in_.isEmpty(); }
    bool encode(QByteArrayView plain, QByteArray &out) override {
        out += plain;
        return true;
    }
    bool decode(QByteArrayView wire, QByteArray &plain, QByteArray &reply) override;

private:
    QByteArray header_;
    QByteArray in_;
    bool answered_ = false;
};

// A user id as node definitions write it: a UUID, or any other text mapped to
// one; nothing for an empty text.
std::optional<QUuid> parseUserId(const QString &text);

} // namespace kerravo::corepeer
