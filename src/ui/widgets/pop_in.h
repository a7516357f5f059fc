#pragma once

// The pop-in entrance of cards: opacity and scale at animation value a.

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace kerravo {

class PopIn : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;
    // Fully opaque after the first 30 % of the animation.
    Q_INVOKABLE static double opacityAt(double a);
    // 0.7 + 0.3 x the decelerate curve (0.0, 0.0, 0.2, 1.0) of a.
    Q_INVOKABLE static double scaleAt(double a);
};

} // namespace kerravo
