/*
 * Moves a file to a free name stamped with the clock's time, so its contents survive when its old
 * path is written again.
 */
#include "state/file_aside.h"

#include "runtime/clock.h"

#include <QDateTime>
#include <QFile>

namespace kerravo {

QString asideTimeStamp() {
    return QDateTime::fromMSecsSinceEpoch(Clock::instance().nowMs())
        .toString(QStringLiteral("yyyyMMdd-HHmmss"));
}

QString keepFileAside(const QString &path) {
    const QString base = path + QStringLiteral(".unreadable-") + asideTimeStamp();
    QString target = base;
    // Further files within the same second get "-1", then "-2".
    for (int n = 1; QFile::exists(target); ++n)
        target = base + QLatin1Char('-') + QString::number(n);
    return QFile::rename(path, target) ? target : QString();
}

} // namespace kerravo
