#include "shadowsocks_outbound.h"

#include <QHash>

namespace kerravo::corepeer {

namespace {
const QByteArray subkeyInfo = QByteArrayLiteral("ss-subkey");

// The master key of `password`: derived once per thread and password, since
// each connection through a node needs it and the derivation is a chain of
// digests. The passwords are those of the nodes in use, a few.
QByteArray masterKey(const QByteArray &password, int size) {
    thread_local QHash<QByteArray, QByteArray> derived;
    const QByteArray key = password + char(size);
    if (const auto it = derived.constFind(key); it != derived.constEnd())
        return *it;
    if (derived.size() >= 64)
        derived.clear();
    return *derived.insert(key, crypto::bytesToKey(password, size));
}

// The nonce is a little-endian counter, one step per sealed or opened message.
void increment(unsigned char *nonce) {
    for (int i = 0; i < crypto::aeadNonceSize; ++i)
        if (++nonce[i] != 0)
            break;
}
} // namespace

std::optional<crypto::AeadKind> ShadowsocksCodec::cipherOf(const QString &name) {
    const QString lower = name.toLower();
    if (lower == QLatin1String("aes-128-gcm"))
        return crypto::AeadKind::Aes128Gcm;
    if (lower == QLatin1String("aes-256-gcm"))
        return crypto::AeadKind::Aes256Gcm;
    if (lower == QLatin1String("chacha20-ietf-poly1305") || lower == QLatin1String("chacha20-poly1305"))
        return crypto::AeadKind::Chacha20Poly1305;
    return std::nullopt;
}

ShadowsocksCodec::ShadowsocksCodec(crypto::AeadKind kind, const QByteArray &password, QByteArray address)
    : kind_(kind), key_(masterKey(password, crypto::aeadKeySize(kind))), address_(std::move(address)) {}

QByteArray ShadowsocksCodec::start() {
    const int size = crypto::aeadKeySize(kind_);
    const QByteArray salt = crypto::randomBytes(size);
    sealer_ = std::make_unique<crypto::Aead>(kind_, crypto::hkdfSha1(key_, salt, subkeyInfo, size));
    QByteArray out = salt;
    sealChunk(address_, out);
    return out;
}

void ShadowsocksCodec::sealChunk(QByteArrayView payload, QByteArray &out) {
    const char length[2] = {char(payload.size() >> 8), char(payload.size() & 0xff)};
    sealer_->seal(sealNonce_, {}, QByteArrayView(length, 2), out);
    increment(sealNonce_);
    sealer_->seal(sealNonce_, {}, payload, out);
    increment(sealNonce_);
}

bool ShadowsocksCodec::encode(QByteArrayView plain, QByteArray &out) {
    if (!sealer_)
        return fail(QStringLiteral("shadowsocks stream not started"));
    out.reserve(out.size() + plain.size() + (plain.size() / maxPayload + 1) * 34);
    for (qsizetype at = 0; at < plain.size(); at += maxPayload)
        sealChunk(plain.sliced(at, std::min<qsizetype>(maxPayload, plain.size() - at)), out);
    return true;
}

bool ShadowsocksCodec::decode(QByteArrayView wire, QByteArray &plain, QByteArray &) {
    in_ += wire;
    qsizetype at = 0;
    const int saltSize = crypto::aeadKeySize(kind_);
    if (!opener_) {
        if (in_.size() < saltSize)
            return true;
        opener_ = std::make_unique<crypto::Aead>(
            kind_, crypto::hkdfSha1(key_, QByteArrayView(in_).first(saltSize), subkeyInfo, saltSize));
        at = saltSize;
    }
    const auto bad = [this] {
        return fail(
            QStringLiteral("shadowsocks: the node's data does not decrypt (wrong password or cipher?)"));
    };
    while (true) {
        if (pendingLength_ < 0) {
            if (in_.size() - at < 2 + crypto::aeadTagSize)
                break;
            QByteArray length;
            if (!opener_->open(openNonce_, {}, QByteArrayView(in_).sliced(at, 2 + crypto::aeadTagSize),
                               length))
                return bad();
            increment(openNonce_);
            at += 2 + crypto::aeadTagSize;
            pendingLength_ = (quint8(length[0]) << 8 | quint8(length[1])) & maxPayload;
        }
        if (in_.size() - at < pendingLength_ + crypto::aeadTagSize)
            break;
        if (!opener_->open(openNonce_, {},
                           QByteArrayView(in_).sliced(at, pendingLength_ + crypto::aeadTagSize), plain))
            return bad();
        increment(openNonce_);
        at += pendingLength_ + crypto::aeadTagSize;
        pendingLength_ = -1;
    }
    in_.remove(0, at);
    return true;
}

QByteArray ShadowsocksCodec::sealPacket(crypto::AeadKind kind, const QByteArray &password,
                                        QByteArrayView plain) {
    const int size = crypto::aeadKeySize(kind);
    const QByteArray salt = crypto::randomBytes(size);
    crypto::Aead sealer(kind, crypto::hkdfSha1(masterKey(password, size), salt, subkeyInfo, size));
    const unsigned char nonce[crypto::aeadNonceSize] = {};
    QByteArray out = salt;
    sealer.seal(nonce, {}, plain, out);
    return out;
}

std::optional<QByteArray> ShadowsocksCodec::openPacket(crypto::AeadKind kind, const QByteArray &password,
                                                       QByteArrayView packet) {
    const int size = crypto::aeadKeySize(kind);
    if (packet.size() < size + crypto::aeadTagSize)
        return std::nullopt;
    crypto::Aead opener(kind,
                        crypto::hkdfSha1(masterKey(password, size), packet.first(size), subkeyInfo, size));
    const unsigned char nonce[crypto::aeadNonceSize] = {};
    QByteArray plain;
    if (!opener.open(nonce, {}, packet.sliced(size), plain))
        return std::nullopt;
    return plain;
}

} // namespace kerravo::corepeer
