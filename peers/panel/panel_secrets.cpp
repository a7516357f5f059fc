/*
 * Makes random tokens and codes, and salted password hashes that carry their own parameters.
 * Checking a password reads the salt back out of the stored text, runs the same derivation and
 * compares the whole result.
 */
#include "panel_secrets.h"

#include <QCryptographicHash>
#include <QList>
#include <QPasswordDigestor>
#include <QRandomGenerator>

namespace kerravo::panel {

namespace {
// passwordMatches accepts only hashes with this exact count, so changing it makes every stored
// hash stop matching.
constexpr int pbkdf2Iterations = 10000;

std::string hashPassword(const std::string &password, const std::string &saltHex) {
    // The key is derived from the decoded salt bytes, while the hex text is what gets stored.
    const QByteArray salt = QByteArray::fromHex(QByteArray::fromStdString(saltHex));
    const QByteArray key = QPasswordDigestor::deriveKeyPbkdf2(
        QCryptographicHash::Sha256, QByteArray::fromStdString(password), salt, pbkdf2Iterations, 32);
    return "pbkdf2-sha256$" + std::to_string(pbkdf2Iterations) + "$" + saltHex + "$" +
           key.toHex().toStdString();
}

} // namespace

std::string randomHex(int bytes) {
    std::string out;
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < bytes; ++i) {
        const auto b = QRandomGenerator::system()->bounded(256);
        // High half first: 175 becomes "af", so the result has two characters per byte.
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::string randomDigits(int count) {
    std::string out;
    for (int i = 0; i < count; ++i)
        out += static_cast<char>('0' + QRandomGenerator::system()->bounded(10));
    return out;
}

std::string newPasswordHash(const std::string &password) {
    return hashPassword(password, randomHex(16));
}

bool passwordMatches(const Json &user, const std::string &password) {
    if (!user.contains("password_hash") || !user["password_hash"].is_string())
        return false;
    const std::string stored = user["password_hash"].get<std::string>();
    const QList<QByteArray> parts = QByteArray::fromStdString(stored).split('$');
    // A hash of another form counts as a mismatch, not as an error.
    if (parts.size() != 4 || parts[0] != "pbkdf2-sha256" || parts[1].toInt() != pbkdf2Iterations)
        return false;
    return hashPassword(password, parts[2].toStdString()) == stored;
}

} // namespace kerravo::panel
