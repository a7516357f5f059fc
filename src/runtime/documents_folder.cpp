/*
 * Chooses the base folder, and creates folders and append-only files that no one but their owner
 * can use.
 */
#include "runtime/documents_folder.h"

#include <QDir>
#include <QStandardPaths>

namespace kerravo {

namespace {
constexpr QFileDevice::Permissions ownerFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
} // namespace

QString documentsFolder(const QString &override) {
    return override.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
                              : override;
}

bool makeOwnerOnlyFolder(const QString &folder) {
    // mkpath also succeeds on an existing folder, so its mode is set every time; the owner needs
    // the execute bit to reach files inside.
    return QDir().mkpath(folder) && QFile::setPermissions(folder, ownerFile | QFileDevice::ExeOwner);
}

bool openOwnerOnly(QFile &file, QIODevice::OpenMode extra) {
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | extra, ownerFile))
        return false;
    // The mode given to open counts only when the file is created, so an older file is narrowed
    // here.
    if (file.permissions() != ownerFile)
        file.setPermissions(ownerFile);
    return true;
}

} // namespace kerravo
