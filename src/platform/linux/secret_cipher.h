#pragma once

#include <QByteArray>

#include <optional>

namespace kerravo {

// AES-256-GCM sealing with one 32-byte key. A sealed value is
// version (1 byte) | nonce (12) | cipher text | tag (16); a fresh random nonce
// per value, so equal secrets never seal alike.
class SecretCipher {
public:
    static constexpr int keySize = 32;

    // A new random key from the system's secure source.
    static QByteArray generateKey();

    explicit SecretCipher(QByteArray key);
    bool isValid() const { return key_.size() == keySize; }

    // Empty when sealing failed.
    QByteArray seal(const QByteArray &plain) const;
    // Nothing when the value is malformed, was sealed with another key or was changed.
    std::optional<QByteArray> open(const QByteArray &sealed) const;

private:
    QByteArray key_;
};

} // namespace kerravo
