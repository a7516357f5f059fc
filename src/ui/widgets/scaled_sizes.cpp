/*
 * Joins a traffic value to its unit, and signals a text scale only when it differs.
 */
#include "ui/widgets/scaled_sizes.h"

#include "models/traffic.h"

namespace kerravo {

QString trafficShowText(const TrafficShow &show) {
    return show.value + show.unit;
}

void ScaledSizes::setTextScale(double scale) {
    if (textScale_ == scale)
        return;
    textScale_ = scale;
    emit textScaleChanged();
}

} // namespace kerravo
