/*
 * Finds the program folder by testing for the core's file, first beside the client, then in the
 * installed layout; when neither holds it, the client folder is the answer.
 */
#include "runtime/program_dir.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace kerravo {

namespace {
const QString coreName = QStringLiteral("KerravoCore");
} // namespace

QString programDirFor(const QString &clientDir) {
    if (QFileInfo::exists(QDir(clientDir).filePath(coreName)))
        return clientDir;
    // "/usr/bin" gives "/usr/libexec/kerravo".
    const QString installed = QDir::cleanPath(clientDir + QStringLiteral("/../libexec/kerravo"));
    if (QFileInfo::exists(QDir(installed).filePath(coreName)))
        return installed;
    return clientDir;
}

QString programDir() {
    return programDirFor(QCoreApplication::applicationDirPath());
}

} // namespace kerravo
