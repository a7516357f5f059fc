/*
 * Reads a price of uncertain JSON type into whole cents, with 0 for what it can't use, and formats
 * a volume in GB or TB.
 */
#include "ui/widgets/card_values.h"

#include "models/json_values.h"

#include <cmath>

namespace kerravo {

qint64 readResetPrice(const json *value) {
    if (!value)
        return 0;
    if (value->is_number_integer() || value->is_number_unsigned()) {
        const double v = value->get<double>();
        // The comparison is made in double, so an unsigned value too large for qint64 is caught
        // before the conversion.
        return v > 9.0e15 ? 0 : value->get<qint64>();
    }
    if (value->is_number_float()) {
        const double v = value->get<double>();
        // The range is checked first because casting an oversized real is undefined; 1999.9 gives
        // 1999.
        return std::isfinite(v) && std::fabs(v) < 9.0e15 ? static_cast<qint64>(std::trunc(v)) : 0;
    }
    if (value->is_string()) {
        bool ok = false;
        const qint64 v = QString::fromStdString(value->get<std::string>()).trimmed().toLongLong(&ok);
        return ok ? v : 0;
    }
    return 0;
}

QString resetVolumeText(double totalGb) {
    if (totalGb >= 1024)
        return QString::number(totalGb / 1024, 'f', 2) + QStringLiteral("TB");
    return QString::number(totalGb, 'f', 2) + QStringLiteral("GB");
}

} // namespace kerravo
