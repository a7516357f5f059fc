#include "core/call_id.h"

#include <random>

namespace kerravo {

QString makeCallId(const QString &methodName, qint64 nowUs) {
    std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<int> letter(0, 25);
    QString id = methodName + QLatin1Char('#') + QString::number(nowUs);
    for (int i = 0; i < 8; ++i)
        id += QLatin1Char(static_cast<char>('a' + letter(random)));
    return id;
}

} // namespace kerravo
