#pragma once

#include <QByteArray>
#include <QString>

namespace kerravo {

// Whether the bytes of a geo data file are plausibly what its name says, so
// that a cut-off download, an error page or an empty file never counts as
// the file: MaxMind-format databases (".mmdb", ".metadb") carry their
// metadata marker near the end; ".dat" lists are protocol-buffer lists whose
// first entry fits inside the file. Any other name needs only some bytes.
// Empty when plausible, else what is wrong.
QString geoDataProblem(const QString &fileName, const QByteArray &bytes);

// The same check of a file on disk, reading only the parts it looks at.
QString geoFileProblem(const QString &path);

} // namespace kerravo
