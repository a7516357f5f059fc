/*
 * Hands the caller the token kept at a path as lower-case hex text, making one when none there is
 * usable. Reading comes first and does not say why it gave up, so a missing, refused or malformed
 * file leads to the same replacement. `error` is written just on the paths that return an empty
 * token.
 */
#include "helper_token.h"

#include "core/helper_protocol.h"

#include <QDir>
#include <QFileInfo>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kerravo::helper {

namespace {
constexpr qsizetype tokenTextLength = 2 * helperprotocol::tokenBytes;

// Upper-case digits are refused too: `toHex()` writes lower case, so a token made here passes.
bool isTokenText(const QByteArray &text) {
    if (text.size() != tokenTextLength)
        return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

// The token as it stands in the file, or empty when the file is missing, is
// not the owner's alone or holds something else.
QByteArray readToken(const QString &path) {
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return {};
    struct stat st {};
    // The extra byte leaves room for the newline written after the token; one hex digit too many
    // fills it instead and fails the length check.
    QByteArray text(tokenTextLength + 1, '\0');
    ssize_t got = -1;
    // Checked on the open descriptor, so the answers concern the very file that is read. Mode 0600
    // passes; 0640 leaves 040 under the mask, and `got` stays -1.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0)
        got = ::read(fd, text.data(), text.size());
    ::close(fd);
    if (got < 0)
        return {};
    text.truncate(got);
    text = text.trimmed();
    return isTokenText(text) ? text : QByteArray();
}
} // namespace

QByteArray loadOrCreateToken(const QString &path, QString *error) {
    if (QByteArray existing = readToken(path); !existing.isEmpty())
        return existing;

    const QString dir = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(dir)) {
        *error = QStringLiteral("cannot create %1").arg(dir);
        return {};
    }
    unsigned char random[helperprotocol::tokenBytes];
    if (RAND_bytes(random, sizeof random) != 1) {
        *error = QStringLiteral("no random bytes for the token");
        return {};
    }
    const QByteArray token = QByteArray(reinterpret_cast<const char *>(random), sizeof random).toHex();
    OPENSSL_cleanse(random, sizeof random);

    // Written to a new owner-only file beside it, then renamed over the old one.
    const QByteArray temp = QFile::encodeName(path + QStringLiteral(".new"));
    ::unlink(temp.constData());
    // With O_EXCL the file must be new, so mode 0600 applies rather than a leftover file's
    // permissions.
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        *error =
            QStringLiteral("cannot write %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return {};
    }
    const QByteArray line = token + '\n';
    // Synced before the rename, so the final name is not given to contents still unwritten.
    const bool written = ::write(fd, line.constData(), line.size()) == line.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(temp.constData(), QFile::encodeName(path).constData()) != 0) {
        ::unlink(temp.constData());
        *error = QStringLiteral("cannot write %1").arg(path);
        return {};
    }
    return token;
}

} // namespace kerravo::helper
