/*
 * Keeps one scale factor and computes sizes from it on request, so a single signal covers them.
 */
#include "ui/shell/theme/type_scale.h"

#include <QtMath>

namespace kerravo {

void TypeScale::setScale(qreal scale) {
    // The negated test turns away NaN as well as zero and negative values.
    if (!(scale > 0) || qFuzzyCompare(scale, scale_))
        return;
    scale_ = scale;
    emit changed();
}

int TypeScale::sized(int base) const {
    return qMax(1, qRound(base * scale_));
}

} // namespace kerravo
