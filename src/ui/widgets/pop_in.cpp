/*
 * Turns one animation value into a card's opacity and scale, holding the end values outside the
 * range.
 */
#include "ui/widgets/pop_in.h"

#include <QEasingCurve>
#include <QPointF>

#include <algorithm>

namespace kerravo {

double PopIn::opacityAt(double a) {
    // 0.15 gives 0.5.
    return std::clamp(a / 0.3, 0.0, 1.0);
}

// Runs from 0.7 at 0 to 1.0 at 1.
double PopIn::scaleAt(double a) {
    QEasingCurve decelerate(QEasingCurve::BezierSpline);
    decelerate.addCubicBezierSegment(QPointF(0.0, 0.0), QPointF(0.2, 1.0), QPointF(1.0, 1.0));
    return 0.7 + 0.3 * decelerate.valueForProgress(std::clamp(a, 0.0, 1.0));
}

} // namespace kerravo
