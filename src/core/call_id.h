#pragma once

#include <QString>

namespace kerravo {

// The id of one action: the method name, "#", the clock's microseconds since
// the epoch and 8 random letters a-z, so calls made in the same microsecond
// still differ.
QString makeCallId(const QString &methodName, qint64 nowUs);

} // namespace kerravo
