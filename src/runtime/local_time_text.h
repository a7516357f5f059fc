#pragma once

#include <QString>

namespace kerravo {

// Text forms of a wall-clock reading (µs since the epoch) in local time, as the
// log files write them.

// "HH:mm:ss.zzz"
QString localTimeOfDayText(qint64 epochUs);
// "yyyy-MM-ddTHH:mm:ss.zzz" (separator 'T') or "yyyy-MM-dd HH:mm:ss.zzz" (' '),
// followed by the three microsecond digits when they are not zero.
QString localDateTimeText(qint64 epochUs, QChar separator);
// Local time in the given QDateTime format (whole milliseconds).
QString localTimeText(qint64 epochUs, const QString &format);

} // namespace kerravo
