#pragma once

#include <QString>

namespace kerravo {

// Moves an unreadable file out of the way instead of overwriting it, so that
// nothing the user had is lost: "<path>.unreadable-<yyyyMMdd-HHmmss>" by the
// runtime clock (a number is added when that name is taken). Returns the new
// path, or the empty text when the file could not be moved.
QString keepFileAside(const QString &path);

// The runtime clock's local time as "yyyyMMdd-HHmmss", for names of things kept aside.
QString asideTimeStamp();

} // namespace kerravo
