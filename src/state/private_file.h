#pragma once

#include <QByteArrayView>
#include <QString>

namespace kerravo {

// Makes `dir` (and any missing parent); `dir` itself ends up for its owner
// alone (0700), also when it existed before with wider rights.
bool makePrivateDir(const QString &dir);

// Writes `bytes` whole to `path`, replacing it only once all of them are
// written: a file for its owner alone (0600) in a folder for its owner alone.
// Node passwords live in such files. Empty on success, else the reason.
QString writePrivateFile(const QString &path, QByteArrayView bytes);

} // namespace kerravo
