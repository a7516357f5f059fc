#include "runtime/local_time_text.h"

#include <QDateTime>

#include <limits>

namespace kerravo {

namespace {
QDateTime localTime(qint64 epochUs) {
    // Floor division so that times before the epoch stay in their millisecond.
    const qint64 ms = epochUs >= 0 ? epochUs / 1000 : -((-epochUs + 999) / 1000);
    return QDateTime::fromMSecsSinceEpoch(ms);
}
} // namespace

QString localTimeOfDayText(qint64 epochUs) {
    return localTime(epochUs).toString(QStringLiteral("HH:mm:ss.zzz"));
}

QString localDateTimeText(qint64 epochUs, QChar separator) {
    QString text = localTime(epochUs).toString(QStringLiteral("yyyy-MM-dd")) + separator +
                   localTime(epochUs).toString(QStringLiteral("HH:mm:ss.zzz"));
    const qint64 micros = ((epochUs % 1000) + 1000) % 1000;
    if (micros != 0)
        text += QStringLiteral("%1").arg(micros, 3, 10, QLatin1Char('0'));
    return text;
}

QString localTimeText(qint64 epochUs, const QString &format) {
    return localTime(epochUs).toString(format);
}

} // namespace kerravo
