#pragma once

#include <QString>

namespace kerravo {

// The folder of the client's own programs (the core and the helper): beside
// the client in a build folder, PREFIX/libexec/kerravo beside PREFIX/bin once
// installed.
QString programDir();

// The same look-up from a given client folder.
QString programDirFor(const QString &clientDir);

} // namespace kerravo
