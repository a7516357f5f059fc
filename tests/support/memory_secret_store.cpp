/*
 * Seals bytes by scrambling them behind a marker, and separately keeps named secrets in a hash
 * through tasks that finish without awaiting anything.
 */
#include "support/memory_secret_store.h"

namespace kerravo {

namespace {
const QByteArray marker = QByteArrayLiteral("memseal:");

// Its own inverse, so it both seals and opens: 0x41 becomes 0x1B, and 0x1B becomes 0x41 again.
QByteArray scramble(QByteArray bytes) {
    for (auto &b : bytes)
        b = static_cast<char>(b ^ 0x5A);
    return bytes;
}
} // namespace

QByteArray MemorySecretStore::protect(const QByteArray &plain) {
    return marker + scramble(plain);
}

std::optional<QByteArray> MemorySecretStore::unprotect(const QByteArray &sealed) {
    if (!sealed.startsWith(marker))
        return std::nullopt;
    // A marker with nothing after it opens to an empty array, not to nullopt.
    return scramble(sealed.mid(marker.size()));
}

QCoro::Task<std::optional<QString>> MemorySecretStore::readSecret(QString key) {
    const auto it = secrets_.constFind(key);
    if (it == secrets_.constEnd())
        co_return std::nullopt;
    co_return *it;
}

QCoro::Task<bool> MemorySecretStore::writeSecret(QString key, QString value) {
    secrets_.insert(key, value);
    co_return true;
}

QCoro::Task<bool> MemorySecretStore::removeSecret(QString key) {
    secrets_.remove(key);
    co_return true;
}

} // namespace kerravo
