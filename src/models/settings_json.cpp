/*
 * Formats doubles as text, whole ones below 1e15 with one decimal: 2 gives 2.0.
 */
#include "models/settings_json.h"

#include <cmath>

namespace kerravo {

QString TextForm::valueText(double v) {
    if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e15)
        return QString::number(v, 'f', 1);
    return QString::number(v, 'g', 17);
}

} // namespace kerravo
