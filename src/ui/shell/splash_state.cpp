/*
 * Works out the splash's fade and scale from the controller value and arms the one-shot timer that
 * ends it.
 */
#include "ui/shell/splash_state.h"

#include <QEasingCurve>
#include <QPointF>

#include <algorithm>

namespace kerravo {

SplashState::SplashState(Clock *clock, QObject *parent) : PageState(parent), timer_(clock) {}

namespace {
// Maps begin ... end to 0 ... 1 and holds the ends: with 0.2 ... 0.8, t = 0.5 gives 0.5 and t =
// 0.9 gives 1.
double interval(double t, double begin, double end) {
    return std::clamp((t - begin) / (end - begin), 0.0, 1.0);
}
} // namespace

double SplashState::fadeAt(double t) {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.42, 0.0), QPointF(1.0, 1.0), QPointF(1.0, 1.0));
    return curve.valueForProgress(interval(t, 0.0, 0.6));
}

double SplashState::scaleAt(double t) {
    QEasingCurve curve(QEasingCurve::OutElastic);
    curve.setPeriod(0.4);
    curve.setAmplitude(1.0);
    // The elastic curve overshoots 1, so the scale passes 1.0 before it settles there.
    return 0.8 + 0.2 * curve.valueForProgress(interval(t, 0.2, 0.8));
}

void SplashState::onSetUp() {
    timer_.startSingleShot(navigationDelay, [this] {
        if (!closed())
            emit navigateHome();
    });
}

} // namespace kerravo
