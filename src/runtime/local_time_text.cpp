#include "runtime/local_time_text.h"

#include "models/date_time.h"

#include <QDateTime>

#include <limits>

namespace kerravo {

namespace {
// Floor division, so that times before the epoch stay in their unit.
qint64 floorDiv(qint64 value, qint64 by) {
    return value >= 0 ? value / by : -((-value + by - 1) / by);
}

QDateTime localTime(qint64 epochUs) {
    return QDateTime::fromMSecsSinceEpoch(floorDiv(epochUs, 1000));
}
} // namespace

QString localTimeOfDayText(qint64 epochUs) {
    // Every log line asks for this; the local conversion of the whole second
    // is kept for the lines of the same second.
    const qint64 ms = floorDiv(epochUs, 1000);
    const qint64 second = floorDiv(ms, 1000);
    thread_local qint64 cachedSecond = std::numeric_limits<qint64>::min();
    thread_local QString cachedText;
    if (second != cachedSecond) {
        cachedText = QDateTime::fromMSecsSinceEpoch(second * 1000).toString(QStringLiteral("HH:mm:ss"));
        cachedSecond = second;
    }
    return cachedText + QLatin1Char('.') +
           QStringLiteral("%1").arg(ms - second * 1000, 3, 10, QLatin1Char('0'));
}

QString localDateTimeText(qint64 epochUs, QChar separator) {
    const DateTime local = DateTime::localFromMicros(epochUs);
    return separator == QLatin1Char('T') ? local.toIsoString() : local.toString();
}

QString localTimeText(qint64 epochUs, const QString &format) {
    return localTime(epochUs).toString(format);
}

} // namespace kerravo
