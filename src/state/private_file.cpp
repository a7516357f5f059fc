/*
 * Creates owner-only folders and replaces files in them whole. The writer secures the parent
 * folder first, then fills a temporary file that takes the target's name only at commit.
 */
#include "state/private_file.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

namespace kerravo {

bool makePrivateDir(const QString &dir) {
    if (!QDir().mkpath(dir))
        return false;
    return QFile::setPermissions(dir,
                                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

QString writePrivateFile(const QString &path, QByteArrayView bytes) {
    const QString dir = QFileInfo(path).absolutePath();
    if (!makePrivateDir(dir))
        return QStringLiteral("cannot create %1").arg(dir);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    // Before the first byte: a replaced file's wider rights are not kept.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // A short write counts as a failure too: returning without commit() lets QSaveFile discard the
    // temporary file, and the old one stays.
    if (file.write(bytes.data(), bytes.size()) != bytes.size() || !file.commit())
        return file.errorString();
    return {};
}

} // namespace kerravo
