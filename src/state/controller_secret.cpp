/*
 * Supplies the controller's secret from the first source that has one: memory, the secret store,
 * the earlier file, or a newly generated value. A secret is remembered only after the store has
 * delivered or accepted it. Replacing the access also clears that memory, so the next request asks
 * the new store.
 */
#include "state/controller_secret.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <array>

namespace kerravo {

namespace {
ControllerSecretAccess &installed() {
    static ControllerSecretAccess access;
    return access;
}

// The secret once read or made, so that every caller gets the same one.
QString &known() {
    static QString secret;
    return secret;
}

// Counted in characters, for stored and earlier secrets alike. A new one has 8 words of 4 bytes,
// so 32 bytes or 64 hex characters.
constexpr qsizetype minimumLength = 32;

QString newSecret() {
    std::array<quint32, 8> words{};
    QRandomGenerator::system()->generate(words.begin(), words.end());
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(words.data()), qsizetype(sizeof(words))).toHex());
}
} // namespace

void setControllerSecretAccess(ControllerSecretAccess access) {
    installed() = std::move(access);
    known().clear();
}

QCoro::Task<QString> controllerSecret() {
    // A copy: the access may be replaced while this waits.
    const ControllerSecretAccess access = installed();
    if (!access.read || !access.write)
        co_return QString();
    if (const QString secret = known(); !secret.isEmpty())
        co_return secret;
    const QString key = QString::fromLatin1(controllerSecretKey);
    const std::optional<QString> stored = co_await access.read(key);
    if (stored && stored->size() >= minimumLength) {
        known() = *stored;
        co_return *stored;
    }

    QString secret;
    const QString earlierFile = access.homeDir.isEmpty()
                                    ? QString()
                                    : QDir(access.homeDir).filePath(QStringLiteral("controller.secret"));
    QFile earlier(earlierFile);
    if (!earlierFile.isEmpty() && earlier.open(QIODevice::ReadOnly)) {
        secret = QString::fromLatin1(earlier.readAll()).trimmed();
        earlier.close();
    }
    // Covers a missing or unreadable file as well as a value that is too short.
    if (secret.size() < minimumLength)
        secret = newSecret();
    // The earlier file is removed only after this succeeds. On failure it stays and nothing is
    // remembered, so the next call tries again.
    const bool written = co_await access.write(key, secret);
    if (!written)
        co_return QString();
    if (!earlierFile.isEmpty())
        QFile::remove(earlierFile);
    known() = secret;
    co_return secret;
}

} // namespace kerravo
