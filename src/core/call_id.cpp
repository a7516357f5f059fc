#include "core/call_id.h"

#include <QRandomGenerator>

namespace kerravo {

QString makeCallId(const QString &methodName, qint64 nowUs) {
    // One generator for the process, seeded once: seeding a fresh one per
    // call cost more than the rest of a round trip's client work.
    QRandomGenerator *random = QRandomGenerator::global();
    QString id = methodName + QLatin1Char('#') + QString::number(nowUs);
    for (int i = 0; i < 8; ++i)
        id += QLatin1Char(static_cast<char>('a' + random->bounded(26)));
    return id;
}

} // namespace kerravo
