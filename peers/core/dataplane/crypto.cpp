#include "crypto.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <array>
#include <stdexcept>

namespace kerravo::corepeer::crypto {

namespace {
const EVP_CIPHER *cipherOf(AeadKind kind) {
    switch (kind) {
    case AeadKind::Aes128Gcm:
        return EVP_aes_128_gcm();
    case AeadKind::Aes256Gcm:
        return EVP_aes_256_gcm();
    case AeadKind::Chacha20Poly1305:
        return EVP_chacha20_poly1305();
    }
    return nullptr;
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

Aead::Aead(AeadKind kind, QByteArrayView key)
    : encrypt_(std::make_unique<Context>()), decrypt_(std::make_unique<Context>()), key_(key.toByteArray()),
      kind_(kind) {
    const EVP_CIPHER *cipher = cipherOf(kind);
    if (!encrypt_->ctx || !decrypt_->ctx || key.size() != aeadKeySize(kind) ||
        EVP_EncryptInit_ex(encrypt_->ctx, cipher, nullptr, bytes(key), nullptr) != 1 ||
        EVP_DecryptInit_ex(decrypt_->ctx, cipher, nullptr, bytes(key), nullptr) != 1)
        throw std::runtime_error("AEAD set-up failed");
}

Aead::~Aead() = default;

bool Aead::seal(const unsigned char *nonce, QByteArrayView aad, QByteArrayView plain, QByteArray &out) {
    EVP_CIPHER_CTX *ctx = encrypt_->ctx;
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
    EVP_CIPHER_CTX *ctx = decrypt_->ctx;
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
    return digest(EVP_md5(), data);
}
QByteArray sha1(QByteArrayView data) {
    return digest(EVP_sha1(), data);
}
QByteArray sha224(QByteArrayView data) {
    return digest(EVP_sha224(), data);
}
QByteArray sha256(QByteArrayView data) {
    return digest(EVP_sha256(), data);
}

QByteArray hmacSha256(QByteArrayView key, QByteArrayView data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    HMAC(EVP_sha256(), key.data(), int(key.size()), bytes(data), static_cast<size_t>(data.size()), out,
         &size);
    return QByteArray(reinterpret_cast<const char *>(out), size);
}

QByteArray hkdfSha1(QByteArrayView key, QByteArrayView salt, QByteArrayView info, int length) {
    QByteArray out(length, Qt::Uninitialized);
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
    size_t size = static_cast<size_t>(length);
    const bool ok = ctx && EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_CTX_set_hkdf_md(ctx, EVP_sha1()) == 1 &&
                    EVP_PKEY_CTX_set1_hkdf_salt(ctx, bytes(salt), int(salt.size())) == 1 &&
                    EVP_PKEY_CTX_set1_hkdf_key(ctx, bytes(key), int(key.size())) == 1 &&
                    EVP_PKEY_CTX_add1_hkdf_info(ctx, bytes(info), int(info.size())) == 1 &&
                    EVP_PKEY_derive(ctx, reinterpret_cast<unsigned char *>(out.data()), &size) == 1;
    EVP_PKEY_CTX_free(ctx);
    if (!ok || size != static_cast<size_t>(length))
        throw std::runtime_error("HKDF failed");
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
    const bool ok = ctx && EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, bytes(key), nullptr) == 1 &&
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
