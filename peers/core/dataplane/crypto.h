#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>

struct evp_cipher_ctx_st;

namespace kerravo::corepeer::crypto {

// The authenticated ciphers the node protocols use, all through OpenSSL.
enum class AeadKind { Aes128Gcm, Aes256Gcm, Chacha20Poly1305 };

constexpr int aeadTagSize = 16;
constexpr int aeadNonceSize = 12;
int aeadKeySize(AeadKind kind);

// One key, one direction: each call seals or opens one message under the
// nonce given. A context is reused across calls (keys are set once).
class Aead {
public:
    Aead(AeadKind kind, QByteArrayView key);
    ~Aead();
    Aead(const Aead &) = delete;
    Aead &operator=(const Aead &) = delete;

    // Appends the ciphertext and its tag to `out`.
    bool seal(const unsigned char *nonce, QByteArrayView aad, QByteArrayView plain, QByteArray &out);
    // Appends the plain text to `out`; false when the tag does not match.
    bool open(const unsigned char *nonce, QByteArrayView aad, QByteArrayView sealed, QByteArray &out);

private:
    struct Context;
    evp_cipher_ctx_st *context(bool encrypt);
    std::unique_ptr<Context> encrypt_, decrypt_;
    QByteArray key_;
    AeadKind kind_;
};

QByteArray md5(QByteArrayView data);
QByteArray sha1(QByteArrayView data);
QByteArray sha224(QByteArrayView data);
QByteArray sha256(QByteArrayView data);
QByteArray hmacSha256(QByteArrayView key, QByteArrayView data);
// RFC 5869 with SHA-1.
QByteArray hkdfSha1(QByteArrayView key, QByteArrayView salt, QByteArrayView info, int length);
// The classic password-to-key derivation with MD5 (no salt, one round).
QByteArray bytesToKey(QByteArrayView password, int length);
// One block of AES-128 in ECB mode.
QByteArray aes128EncryptBlock(QByteArrayView key, QByteArrayView block);
QByteArray randomBytes(int count);
quint32 crc32(QByteArrayView data);
quint32 fnv1a32(QByteArrayView data);

} // namespace kerravo::corepeer::crypto
