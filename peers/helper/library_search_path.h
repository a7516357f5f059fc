#pragma once

#include <QString>

namespace kerravo::helper {

// Why the program at `path` must not be installed with the network
// administration right: its dynamic section names a library search folder
// (RPATH or RUNPATH) that is empty, which the loader reads as the working
// folder, or relative to the working folder, or an absolute folder that
// users other than root can change (it or one above it), or one the loader
// may read otherwise than the install (through a link, or the files of the
// running process under /proc); or the file is no program of this machine. Empty when every folder it names
// is root's alone or lies beside it ("$ORIGIN"). The loader reads these before the program runs, so a library
// planted in such a folder would run with the program's rights.
QString librarySearchPathProblem(const QString &path);

} // namespace kerravo::helper
