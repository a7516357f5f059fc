#pragma once

#include <QFile>
#include <QString>

namespace kerravo {

// The user's documents folder, where the log files live, unless `override`
// (a test's folder) is given.
QString documentsFolder(const QString &override = {});

// Log lines carry the user's own data: their folder is the user's alone
// (0700, also when an older run made it open to others), and so is each log
// file (0600).
bool makeOwnerOnlyFolder(const QString &folder);
// Opens `file` to append (with `extra` modes), created or kept owner-only.
bool openOwnerOnly(QFile &file, QIODevice::OpenMode extra = {});

} // namespace kerravo
