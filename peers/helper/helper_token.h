#pragma once

#include <QByteArray>
#include <QString>

namespace kerravo::helper {

// The per-install token in `path`: read when the file holds one and only its
// owner may read it, otherwise created anew (owner-only folder and file,
// written whole before it replaces anything). Empty with `error` set when it
// can be neither read nor written.
QByteArray loadOrCreateToken(const QString &path, QString *error);

} // namespace kerravo::helper
