/*
 * Encrypts and authenticates byte strings with AES-256-GCM through OpenSSL's EVP calls. seal
 * builds a self-contained value that carries its own nonce and tag, and open takes it apart by
 * fixed offsets, so both depend on the same three constants. With a key of the wrong length both
 * give up before any OpenSSL call. The key is the only state; each call makes its own context,
 * which the unique_ptr frees on every return path.
 */
#include "platform/linux/secret_cipher.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace kerravo {

namespace {
constexpr char version = 1;
constexpr int nonceSize = 12;
constexpr int tagSize = 16;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext newContext() {
    return CipherContext(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
}

unsigned char *bytes(QByteArray &b) {
    return reinterpret_cast<unsigned char *>(b.data());
}
const unsigned char *bytes(const QByteArray &b) {
    return reinterpret_cast<const unsigned char *>(b.constData());
}
} // namespace

QByteArray SecretCipher::generateKey() {
    QByteArray key(keySize, '\0');
    if (RAND_bytes(bytes(key), keySize) != 1)
        return {};
    return key;
}

SecretCipher::SecretCipher(QByteArray key) : key_(std::move(key)) {}

QByteArray SecretCipher::seal(const QByteArray &plain) const {
    if (!isValid())
        return {};
    QByteArray nonce(nonceSize, '\0');
    if (RAND_bytes(bytes(nonce), nonceSize) != 1)
        return {};
    auto ctx = newContext();
    // The cipher is chosen first, without key or nonce, because the nonce length has to be set
    // before the second init call passes the nonce itself.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, nonceSize, nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key_), bytes(nonce)) != 1)
        return {};
    // GCM adds no padding, so the cipher text is as long as the input and the resize below cuts
    // off the 16 spare bytes. Five bytes seal to 1 + 12 + 5 + 16 = 34.
    QByteArray cipher(plain.size() + 16, '\0');
    int written = 0;
    if (EVP_EncryptUpdate(ctx.get(), bytes(cipher), &written, bytes(plain), static_cast<int>(plain.size())) !=
        1)
        return {};
    int finalWritten = 0;
    if (EVP_EncryptFinal_ex(ctx.get(), bytes(cipher) + written, &finalWritten) != 1)
        return {};
    cipher.resize(written + finalWritten);
    QByteArray tag(tagSize, '\0');
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, tagSize, tag.data()) != 1)
        return {};
    return QByteArray(1, version) + nonce + cipher + tag;
}

std::optional<QByteArray> SecretCipher::open(const QByteArray &sealed) const {
    // The shortest accepted value is 1 + 12 + 16 = 29 bytes, an empty text; the size check keeps
    // the cipher length computed below from going negative.
    if (!isValid() || sealed.size() < 1 + nonceSize + tagSize || sealed.at(0) != version)
        return std::nullopt;
    const QByteArray nonce = sealed.mid(1, nonceSize);
    const QByteArray cipher = sealed.mid(1 + nonceSize, sealed.size() - 1 - nonceSize - tagSize);
    QByteArray tag = sealed.right(tagSize);
    auto ctx = newContext();
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, nonceSize, nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key_), bytes(nonce)) != 1)
        return std::nullopt;
    QByteArray plain(cipher.size() + 16, '\0');
    int written = 0;
    if (EVP_DecryptUpdate(ctx.get(), bytes(plain), &written, bytes(cipher),
                          static_cast<int>(cipher.size())) != 1)
        return std::nullopt;
    // EVP_DecryptFinal_ex compares this tag, so it must be set before that call. Until that call
    // succeeds, plain is unverified and must not be returned.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, tagSize, tag.data()) != 1)
        return std::nullopt;
    int finalWritten = 0;
    if (EVP_DecryptFinal_ex(ctx.get(), bytes(plain) + written, &finalWritten) != 1)
        return std::nullopt;
    plain.resize(written + finalWritten);
    return plain;
}

} // namespace kerravo
