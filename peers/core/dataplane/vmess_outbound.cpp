/*
 * Wraps traffic to a node as VMess or VLESS. For VMess, `start` draws fresh body keys, seals them
 * into a request header under keys derived from the user id, and derives the answer's keys from
 * them, so it must run before `encode`, `decode` or `finish`. Incoming bytes gather in `in_` until
 * a whole piece is there: first the answer's header, then chunk after chunk. Each direction counts
 * its sealed chunks and puts the count in the nonce, so chunks must be handled in wire order.
 * VLESS just prepends a header and strips one from the answer.
 */
#include "vmess_outbound.h"

#include <cstring>

namespace kerravo::corepeer {

namespace {
constexpr char cmdKeySalt[] = "c48619fe-8f02-49e0-b9e9-edf763e17e21";

QByteArray kdf16(QByteArrayView key, const std::vector<QByteArray> &path) {
    return VmessCodec::kdf(key, path).left(16);
}

QByteArray kdf12(QByteArrayView key, const std::vector<QByteArray> &path) {
    return VmessCodec::kdf(key, path).left(12);
}

// HMAC over a hash that is itself an HMAC: level 0 is HMAC-SHA256 keyed with
// the base salt; level n is HMAC keyed with path[n-1] over level n-1.
QByteArray nestedHash(const std::vector<QByteArray> &path, std::size_t level, const QByteArray &data) {
    // The recursion ends here. Each level above calls the one below twice, so a path of three
    // labels costs eight of these HMACs.
    if (level == 0)
        return crypto::hmacSha256(QByteArrayLiteral("VMess AEAD KDF"), data);
    // The block size of SHA-256, which every nested level keeps as its own.
    constexpr int block = 64;
    QByteArray key = path[level - 1];
    // As in plain HMAC, a key longer than a block is hashed first, but with the hash of the level
    // below, not with bare SHA-256.
    if (key.size() > block)
        key = nestedHash(path, level - 1, key);
    key = key.leftJustified(block, '\0');
    QByteArray inner(block, Qt::Uninitialized), outer(block, Qt::Uninitialized);
    for (int i = 0; i < block; ++i) {
        inner[i] = char(key[i] ^ 0x36);
        outer[i] = char(key[i] ^ 0x5c);
    }
    return nestedHash(path, level - 1, outer + nestedHash(path, level - 1, inner + data));
}

crypto::AeadKind aeadOf(VmessCodec::Security security) {
    return security == VmessCodec::Security::Aes128Gcm ? crypto::AeadKind::Aes128Gcm
                                                       : crypto::AeadKind::Chacha20Poly1305;
}

// ChaCha20-Poly1305 needs a 32-byte key and the body key has 16, so it is stretched to MD5(key)
// followed by the MD5 of that digest. AES-128 takes the 16 bytes as they are.
QByteArray bodyKey(VmessCodec::Security security, const QByteArray &key) {
    if (security != VmessCodec::Security::Chacha20Poly1305)
        return key;
    const QByteArray first = crypto::md5(key);
    return first + crypto::md5(first);
}

// Count first, then bytes 2..11 of the body IV.
void chunkNonce(quint16 count, const QByteArray &iv, unsigned char *nonce) {
    // Chunk 258 gives 01 02 here. The ten IV bytes fill up the 12-byte nonce, so chunks of one
    // direction differ only in these first two.
    nonce[0] = static_cast<unsigned char>(count >> 8);
    nonce[1] = static_cast<unsigned char>(count & 0xff);
    std::memcpy(nonce + 2, iv.constData() + 2, 10);
}

// The lowest `bytes` bytes of `value`, highest first: 300 in two bytes is 01 2C. Higher bits are
// dropped, so the caller picks a width that holds the value.
QByteArray bigEndian(quint64 value, int bytes) {
    QByteArray out;
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
        out += char((value >> shift) & 0xff);
    return out;
}

const unsigned char *raw(const QByteArray &data) {
    return reinterpret_cast<const unsigned char *>(data.constData());
}
} // namespace

std::optional<QUuid> parseUserId(const QString &text) {
    // Blanks around a UUID are tolerated; text that does not parse gives a null id and falls
    // through to the name mapping below.
    const QUuid id = QUuid::fromString(text.trimmed());
    if (!id.isNull())
        return id;
    if (text.isEmpty())
        return std::nullopt;
    // Any other text names a user as the core family does: the name-based
    // (SHA-1, version 5) UUID of the text in the all-zero namespace.
    return QUuid::createUuidV5(QUuid(), text.toUtf8());
}

QByteArray VmessCodec::kdf(QByteArrayView key, const std::vector<QByteArray> &path) {
    return nestedHash(path, path.size(), key.toByteArray());
}

// Case does not matter, and an empty name counts as "auto". An unknown name gives nothing instead
// of a default, so the caller can tell it from a real choice.
std::optional<VmessCodec::Security> VmessCodec::securityOf(const QString &name) {
    const QString lower = name.toLower();
    // "auto" picks AES-GCM: this machine's processors have it in hardware.
    if (lower.isEmpty() || lower == QLatin1String("auto") || lower == QLatin1String("aes-128-gcm"))
        return Security::Aes128Gcm;
    if (lower == QLatin1String("chacha20-poly1305") || lower == QLatin1String("chacha20-ietf-poly1305"))
        return Security::Chacha20Poly1305;
    if (lower == QLatin1String("none") || lower == QLatin1String("zero"))
        return Security::None;
    return std::nullopt;
}

VmessCodec::VmessCodec(const QUuid &id, Security security, QByteArray address, qint64 now, bool udp)
    : security_(security), address_(std::move(address)), now_(now), udp_(udp) {
    // The long-term secret of this user: each key and nonce sealing the request header comes from
    // it, while the body uses the random keys made in `start`.
    cmdKey_ = crypto::md5(id.toRfc4122() + cmdKeySalt);
}

QByteArray VmessCodec::start() {
    reqKey_ = crypto::randomBytes(16);
    reqIv_ = crypto::randomBytes(16);
    // The answer's key and IV are hashes of the request's, so both ends can compute them once the
    // node has opened the command.
    respKey_ = crypto::sha256(reqKey_).left(16);
    respIv_ = crypto::sha256(reqIv_).left(16);
    respCheck_ = quint8(crypto::randomBytes(1)[0]);
    // With `None` both pointers stay null; `sealChunk` and `decode` test `security_` before they
    // touch them.
    if (security_ != Security::None) {
        sealer_ = std::make_unique<crypto::Aead>(aeadOf(security_), bodyKey(security_, reqKey_));
        opener_ = std::make_unique<crypto::Aead>(aeadOf(security_), bodyKey(security_, respKey_));
    }

    // The command: version, body IV and key, the answer's check byte, option
    // "chunk stream", padding length and security, CONNECT, destination,
    // padding, FNV-1a of all before.
    const int padding = quint8(crypto::randomBytes(1)[0]) % 16;
    // The fixed fields take 38 bytes and the closing hash 4, so a 7-byte address without padding
    // makes a command of 49 bytes.
    QByteArray command;
    command += char(1);
    command += reqIv_;
    command += reqKey_;
    command += char(respCheck_);
    command += char(0x01);
    // Padding length in the high four bits, security in the low four: 5 bytes of padding with
    // ChaCha20-Poly1305 (4) gives 0x54. The padding stays below 16 to fit.
    command += char(padding << 4 | int(security_));
    command += char(0);
    command += char(udp_ ? 0x02 : 0x01);
    command += address_;
    command += crypto::randomBytes(padding);
    command += bigEndian(crypto::fnv1a32(command), 4);

    // Sealed as the AEAD header: auth id, sealed length, nonce, sealed command.
    QByteArray authPlain = bigEndian(quint64(now_), 8) + crypto::randomBytes(4);
    // Eight bytes of time, four random and four of checksum make exactly the one AES block
    // encrypted next.
    authPlain += bigEndian(crypto::crc32(authPlain), 4);
    const QByteArray authId =
        crypto::aes128EncryptBlock(kdf16(cmdKey_, {QByteArrayLiteral("AES Auth ID Encryption")}), authPlain);
    const QByteArray nonce = crypto::randomBytes(8);
    QByteArray out = authId;
    // The auth id and the nonce are part of the derivation path, so each request seals its header
    // under keys of its own.
    crypto::Aead lengthSealer(
        crypto::AeadKind::Aes128Gcm,
        kdf16(cmdKey_, {QByteArrayLiteral("VMess Header AEAD Key_Length"), authId, nonce}));
    const QByteArray lengthIv =
        kdf12(cmdKey_, {QByteArrayLiteral("VMess Header AEAD Nonce_Length"), authId, nonce});
    // The command's length is sealed apart from the command and ahead of it, so the node knows how
    // much to read before it can open the rest. The auth id is bound to both as associated data.
    lengthSealer.seal(raw(lengthIv), authId, bigEndian(quint64(command.size()), 2), out);
    out += nonce;
    crypto::Aead headerSealer(crypto::AeadKind::Aes128Gcm,
                              kdf16(cmdKey_, {QByteArrayLiteral("VMess Header AEAD Key"), authId, nonce}));
    const QByteArray headerIv = kdf12(cmdKey_, {QByteArrayLiteral("VMess Header AEAD Nonce"), authId, nonce});
    headerSealer.seal(raw(headerIv), authId, command, out);
    return out;
}

void VmessCodec::sealChunk(QByteArrayView payload, QByteArray &out) {
    if (security_ == Security::None) {
        out += bigEndian(quint64(payload.size()), 2);
        out += payload;
        return;
    }
    // The length covers the tag too: 100 bytes of payload with a 16-byte tag are announced as 116
    // (00 74). The length itself is not encrypted.
    out += bigEndian(quint64(payload.size() + crypto::aeadTagSize), 2);
    unsigned char nonce[crypto::aeadNonceSize];
    // Counts sealed chunks only. Skipping or repeating a number would leave the node with another
    // nonce and the chunk would not open.
    chunkNonce(sealCount_++, reqIv_, nonce);
    sealer_->seal(nonce, {}, payload, out);
}

bool VmessCodec::encode(QByteArrayView plain, QByteArray &out) {
    if (reqKey_.isEmpty())
        return fail(QStringLiteral("vmess stream not started"));
    if (udp_) {
        if (plain.isEmpty() || plain.size() > 0xffff - crypto::aeadTagSize)
            return true; // an empty chunk would end the stream; too long a datagram goes nowhere
        sealChunk(plain, out);
        return true;
    }
    // 40000 bytes become chunks of 16384, 16384 and 7232. Empty input makes no chunk, which
    // matters because an empty one means the end of the body.
    for (qsizetype at = 0; at < plain.size(); at += maxChunk)
        sealChunk(plain.sliced(at, std::min<qsizetype>(maxChunk, plain.size() - at)), out);
    return true;
}

bool VmessCodec::finish(QByteArray &out) {
    // An empty chunk ends the request body.
    sealChunk({}, out);
    return true;
}

// Reads the answer's header in two steps, the sealed length and then the sealed header, and moves
// `at` past what it used. True with `respDone_` still false means more bytes are needed; false
// means the connection has failed.
bool VmessCodec::readResponseHeader(qsizetype &at) {
    const auto bad = [this] {
        return fail(QStringLiteral("vmess: the node's answer does not decrypt (wrong uuid?)"));
    };
    // Once opened, the length is kept in `respLength_`, so a later call goes straight to the
    // header and does not look for the length block again.
    if (respLength_ < 0) {
        if (in_.size() - at < 2 + crypto::aeadTagSize)
            return true;
        crypto::Aead opener(crypto::AeadKind::Aes128Gcm,
                            kdf16(respKey_, {QByteArrayLiteral("AEAD Resp Header Len Key")}));
        const QByteArray iv = kdf12(respIv_, {QByteArrayLiteral("AEAD Resp Header Len IV")});
        QByteArray length;
        if (!opener.open(raw(iv), {}, QByteArrayView(in_).sliced(at, 2 + crypto::aeadTagSize), length))
            return bad();
        respLength_ = quint8(length[0]) << 8 | quint8(length[1]);
        at += 2 + crypto::aeadTagSize;
    }
    if (in_.size() - at < respLength_ + crypto::aeadTagSize)
        return true;
    crypto::Aead opener(crypto::AeadKind::Aes128Gcm,
                        kdf16(respKey_, {QByteArrayLiteral("AEAD Resp Header Key")}));
    const QByteArray iv = kdf12(respIv_, {QByteArrayLiteral("AEAD Resp Header IV")});
    QByteArray header;
    if (!opener.open(raw(iv), {}, QByteArrayView(in_).sliced(at, respLength_ + crypto::aeadTagSize), header))
        return bad();
    at += respLength_ + crypto::aeadTagSize;
    // The first byte must repeat the check byte sent in the command, which ties the answer to this
    // request. The other header bytes are not used.
    if (header.size() < 4 || quint8(header[0]) != respCheck_)
        return fail(QStringLiteral("vmess: the node's answer does not belong to this request"));
    respDone_ = true;
    return true;
}

bool VmessCodec::decode(QByteArrayView wire, QByteArray &plain, QByteArray &) {
    if (ended_)
        return true;
    in_ += wire;
    qsizetype at = 0;
    if (!respDone_) {
        if (!readResponseHeader(at))
            return false;
        if (!respDone_) {
            // The length block may already be consumed; it has to leave `in_`, as the next call
            // starts again at offset 0.
            in_.remove(0, at);
            return true;
        }
    }
    const int overhead = security_ == Security::None ? 0 : crypto::aeadTagSize;
    while (!ended_) {
        if (pendingLength_ < 0) {
            if (in_.size() - at < 2)
                break;
            // Kept across calls: if the chunk's body has not arrived, the two length bytes are
            // already gone from `in_` and this is the only record of them.
            pendingLength_ = quint8(in_[at]) << 8 | quint8(in_[at + 1]);
            at += 2;
            if (pendingLength_ < overhead)
                return fail(QStringLiteral("vmess: chunk shorter than its tag"));
        }
        if (in_.size() - at < pendingLength_)
            break;
        // A view into `in_`, so nothing may be removed from the buffer until the chunk is copied
        // or opened; that is why `at` advances and the removal waits until after the loop.
        const QByteArrayView chunk = QByteArrayView(in_).sliced(at, pendingLength_);
        // Nothing but a tag, or length 0 with `None`, is an empty chunk.
        if (pendingLength_ == overhead) {
            ended_ = true; // the node's last chunk
        } else {
            const qsizetype before = plain.size();
            // Room for the length, filled in below once the size of the opened datagram is known;
            // 300 bytes give 01 2C.
            if (udp_)
                plain += QByteArray(2, '\0');
            if (security_ == Security::None) {
                plain += chunk;
            } else {
                unsigned char nonce[crypto::aeadNonceSize];
                chunkNonce(openCount_++, respIv_, nonce);
                if (!opener_->open(nonce, {}, chunk, plain))
                    return fail(QStringLiteral("vmess: a chunk from the node does not decrypt"));
            }
            if (udp_) {
                const qsizetype size = plain.size() - before - 2;
                plain[before] = char(size >> 8);
                plain[before + 1] = char(size & 0xff);
            }
        }
        at += pendingLength_;
        pendingLength_ = -1;
    }
    // Bytes behind the last chunk are dropped, and later calls return at once.
    if (ended_)
        in_.clear();
    else
        in_.remove(0, at);
    return true;
}

VlessCodec::VlessCodec(const QUuid &id, const QByteArray &address, bool udp) {
    // Version, 16-byte user id, add-ons length 0, command, destination. It is built once because
    // nothing in it changes per call.
    header_ = QByteArray(1, char(0)) + id.toRfc4122() + char(0) + char(udp ? 0x02 : 0x01) + address;
}

bool VlessCodec::decode(QByteArrayView wire, QByteArray &plain, QByteArray &) {
    if (answered_) {
        plain += wire;
        return true;
    }
    // The answer's header can arrive in pieces, so bytes are held until the version, the add-ons
    // length and the add-ons are all there.
    in_ += wire;
    if (in_.size() < 2)
        return true;
    if (in_[0] != 0)
        return fail(QStringLiteral("vless: the node answered with version %1").arg(int(quint8(in_[0]))));
    const int addons = quint8(in_[1]);
    if (in_.size() < 2 + addons)
        return true;
    answered_ = true;
    // Whatever came behind the header is already payload: with 3 bytes of add-ons it starts at
    // offset 5. `in_` must be emptied afterwards, or `transparent` would stay false.
    plain += QByteArrayView(in_).sliced(2 + addons);
    in_.clear();
    return true;
}

} // namespace kerravo::corepeer
