#include "crypto.h"

// The SHA-1 block functions are deprecated as a public interface, and still
// the quickest way to the digest for the many tiny messages of an HKDF.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <stdexcept>

namespace kerravo::corepeer::crypto {

namespace {
// Algorithms are fetched from the provider once for the process. The legacy
// accessors (EVP_aes_128_gcm() and the like) make OpenSSL look the algorithm
// up again at every initialisation, which costs more than a small request's
// whole encryption; fetched objects are safe to share between threads.
const EVP_CIPHER *fetchedCipher(const char *name) {
    EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
    if (!cipher)
        throw std::runtime_error("cipher not available");
    return cipher;
}

const EVP_CIPHER *cipherOf(AeadKind kind) {
    static const EVP_CIPHER *const aes128 = fetchedCipher("AES-128-GCM");
    static const EVP_CIPHER *const aes256 = fetchedCipher("AES-256-GCM");
    static const EVP_CIPHER *const chacha = fetchedCipher("ChaCha20-Poly1305");
    switch (kind) {
    case AeadKind::Aes128Gcm:
        return aes128;
    case AeadKind::Aes256Gcm:
        return aes256;
    case AeadKind::Chacha20Poly1305:
        return chacha;
    }
    return nullptr;
}

const EVP_MD *fetchedDigest(const char *name) {
    EVP_MD *md = EVP_MD_fetch(nullptr, name, nullptr);
    if (!md)
        throw std::runtime_error("digest not available");
    return md;
}

QByteArray digest(const EVP_MD *md, QByteArrayView data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(data.data(), static_cast<size_t>(data.size()), out, &size, md, nullptr);
    return QByteArray(reinterpret_cast<const char *>(out), size);
}

const unsigned char *bytes(QByteArrayView data) {
    return reinterpret_cast<const unsigned char *>(data.data());
}
} // namespace

int aeadKeySize(AeadKind kind) {
    return kind == AeadKind::Aes128Gcm ? 16 : 32;
}

struct Aead::Context {
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    ~Context() { EVP_CIPHER_CTX_free(ctx); }
};

Aead::Aead(AeadKind kind, QByteArrayView key) : key_(key.toByteArray()), kind_(kind) {
    if (key.size() != aeadKeySize(kind))
        throw std::runtime_error("AEAD set-up failed");
}

Aead::~Aead() = default;

// Most keys only ever seal or only ever open (a stream has one of each per
// direction): each side's context is made when it is first used.
EVP_CIPHER_CTX *Aead::context(bool encrypt) {
    std::unique_ptr<Context> &side = encrypt ? encrypt_ : decrypt_;
    if (side)
        return side->ctx;
    auto made = std::make_unique<Context>();
    const EVP_CIPHER *cipher = cipherOf(kind_);
    const int ok = !made->ctx ? 0
                   : encrypt  ? EVP_EncryptInit_ex(made->ctx, cipher, nullptr, bytes(key_), nullptr)
                              : EVP_DecryptInit_ex(made->ctx, cipher, nullptr, bytes(key_), nullptr);
    if (ok != 1)
        throw std::runtime_error("AEAD set-up failed");
    side = std::move(made);
    return side->ctx;
}

bool Aead::seal(const unsigned char *nonce, QByteArrayView aad, QByteArrayView plain, QByteArray &out) {
    EVP_CIPHER_CTX *ctx = context(true);
    int len = 0;
    if (EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce) != 1)
        return false;
    if (!aad.isEmpty() && EVP_EncryptUpdate(ctx, nullptr, &len, bytes(aad), int(aad.size())) != 1)
        return false;
    const qsizetype start = out.size();
    out.resize(start + plain.size() + aeadTagSize);
    auto *dst = reinterpret_cast<unsigned char *>(out.data() + start);
    int written = 0;
    if (!plain.isEmpty() && EVP_EncryptUpdate(ctx, dst, &written, bytes(plain), int(plain.size())) != 1)
        return false;
    int tail = 0;
    if (EVP_EncryptFinal_ex(ctx, dst + written, &tail) != 1)
        return false;
    written += tail;
    return EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, aeadTagSize, dst + written) == 1;
}

bool Aead::open(const unsigned char *nonce, QByteArrayView aad, QByteArrayView sealed, QByteArray &out) {
    if (sealed.size() < aeadTagSize)
        return false;
    EVP_CIPHER_CTX *ctx = context(false);
    int len = 0;
    if (EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce) != 1)
        return false;
    if (!aad.isEmpty() && EVP_DecryptUpdate(ctx, nullptr, &len, bytes(aad), int(aad.size())) != 1)
        return false;
    const qsizetype body = sealed.size() - aeadTagSize;
    const qsizetype start = out.size();
    out.resize(start + body);
    auto *dst = reinterpret_cast<unsigned char *>(out.data() + start);
    int written = 0;
    if (body > 0 && EVP_DecryptUpdate(ctx, dst, &written, bytes(sealed), int(body)) != 1) {
        out.resize(start);
        return false;
    }
    std::array<unsigned char, aeadTagSize> tag{};
    std::copy_n(bytes(sealed) + body, aeadTagSize, tag.begin());
    int tail = 0;
    if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, aeadTagSize, tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx, dst + written, &tail) != 1) {
        out.resize(start);
        return false;
    }
    return true;
}

QByteArray md5(QByteArrayView data) {
    static const EVP_MD *const md = fetchedDigest("MD5");
    return digest(md, data);
}
QByteArray sha1(QByteArrayView data) {
    static const EVP_MD *const md = fetchedDigest("SHA1");
    return digest(md, data);
}
QByteArray sha224(QByteArrayView data) {
    static const EVP_MD *const md = fetchedDigest("SHA2-224");
    return digest(md, data);
}
QByteArray sha256(QByteArrayView data) {
    static const EVP_MD *const md = fetchedDigest("SHA2-256");
    return digest(md, data);
}

QByteArray hmacSha256(QByteArrayView key, QByteArrayView data) {
    static const EVP_MD *const md = fetchedDigest("SHA2-256");
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    HMAC(md, key.data(), int(key.size()), bytes(data), static_cast<size_t>(data.size()), out, &size);
    return QByteArray(reinterpret_cast<const char *>(out), size);
}

namespace {
constexpr int sha1Size = SHA_DIGEST_LENGTH;
constexpr int sha1Block = SHA_CBLOCK;

// HMAC-SHA1 under one key, its two padded key blocks absorbed once, so that
// each message costs two compressions of its own. The digest's own block
// functions are called straight: going through the provider (EVP_MAC, or
// HMAC() as the library's HKDF does) costs a whole small request's
// encryption in look-ups, copies and clean-ups for every HKDF.
class HmacSha1 {
public:
    explicit HmacSha1(QByteArrayView key) {
        unsigned char block[sha1Block] = {};
        if (key.size() > sha1Block)
            SHA1(bytes(key), static_cast<size_t>(key.size()), block);
        else if (!key.isEmpty())
            std::memcpy(block, key.data(), static_cast<size_t>(key.size()));
        absorb(inner_, block, 0x36);
        absorb(outer_, block, 0x36 ^ 0x5c);
        OPENSSL_cleanse(block, sizeof block);
    }
    ~HmacSha1() {
        OPENSSL_cleanse(&inner_, sizeof inner_);
        OPENSSL_cleanse(&outer_, sizeof outer_);
    }
    HmacSha1(const HmacSha1 &) = delete;
    HmacSha1 &operator=(const HmacSha1 &) = delete;

    // The MAC of the parts in turn, into `out` (sha1Size bytes).
    void sign(std::initializer_list<QByteArrayView> parts, unsigned char *out) const {
        SHA_CTX ctx = inner_;
        for (const QByteArrayView part : parts)
            SHA1_Update(&ctx, part.data(), static_cast<size_t>(part.size()));
        unsigned char innerDigest[sha1Size];
        SHA1_Final(innerDigest, &ctx);
        ctx = outer_;
        SHA1_Update(&ctx, innerDigest, sizeof innerDigest);
        SHA1_Final(out, &ctx);
        OPENSSL_cleanse(innerDigest, sizeof innerDigest);
    }

private:
    // `block` is XORed with `pad` in place and absorbed into `ctx`; a second
    // call with the two pads XORed together undoes the first one's change.
    static void absorb(SHA_CTX &ctx, unsigned char *block, unsigned char pad) {
        for (int i = 0; i < sha1Block; ++i)
            block[i] ^= pad;
        SHA1_Init(&ctx);
        SHA1_Update(&ctx, block, sha1Block);
    }

    SHA_CTX inner_;
    SHA_CTX outer_;
};
} // namespace

QByteArray hkdfSha1(QByteArrayView key, QByteArrayView salt, QByteArrayView info, int length) {
    // RFC 5869: the key extracted under the salt, then expanded block by block.
    if (length < 0 || length > 255 * sha1Size)
        throw std::runtime_error("HKDF length out of range");
    unsigned char prk[sha1Size];
    HmacSha1(salt).sign({key}, prk);
    const HmacSha1 expand(QByteArrayView(reinterpret_cast<const char *>(prk), sha1Size));
    OPENSSL_cleanse(prk, sizeof prk);
    QByteArray out(length, Qt::Uninitialized);
    unsigned char block[sha1Size];
    QByteArrayView previous;
    for (int at = 0, round = 1; at < length; ++round) {
        const char counter = static_cast<char>(round);
        expand.sign({previous, info, QByteArrayView(&counter, 1)}, block);
        const int take = std::min<int>(sha1Size, length - at);
        std::memcpy(out.data() + at, block, static_cast<size_t>(take));
        at += take;
        previous = QByteArrayView(reinterpret_cast<const char *>(block), sha1Size);
    }
    OPENSSL_cleanse(block, sizeof block);
    return out;
}

QByteArray bytesToKey(QByteArrayView password, int length) {
    QByteArray key;
    QByteArray previous;
    while (key.size() < length) {
        previous = md5(previous + password.toByteArray());
        key += previous;
    }
    return key.left(length);
}

QByteArray aes128EncryptBlock(QByteArrayView key, QByteArrayView block) {
    QByteArray out(32, Qt::Uninitialized);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    static const EVP_CIPHER *const ecb = fetchedCipher("AES-128-ECB");
    const bool ok = ctx && EVP_EncryptInit_ex(ctx, ecb, nullptr, bytes(key), nullptr) == 1 &&
                    EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char *>(out.data()), &len, bytes(block),
                                      int(block.size())) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok)
        throw std::runtime_error("AES block failed");
    out.resize(len);
    return out;
}

QByteArray randomBytes(int count) {
    QByteArray out(count, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(out.data()), count) != 1)
        throw std::runtime_error("no random bytes");
    return out;
}

quint32 crc32(QByteArrayView data) {
    static const auto table = [] {
        std::array<quint32, 256> t{};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    quint32 crc = 0xFFFFFFFFu;
    for (const char ch : data)
        crc = table[(crc ^ quint8(ch)) & 0xff] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

quint32 fnv1a32(QByteArrayView data) {
    quint32 hash = 2166136261u;
    for (const char ch : data) {
        hash ^= quint8(ch);
        hash *= 16777619u;
    }
    return hash;
}

} // namespace kerravo::corepeer::crypto
