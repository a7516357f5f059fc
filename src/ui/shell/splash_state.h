#pragma once

// The start-up splash: after three seconds on the runtime clock it asks for
// the home page, unless it was left or released before then.

#include "runtime/clock.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace kerravo {

class SplashState : public QObject {
    Q_OBJECT
    QML_ELEMENT

public:
    static constexpr Clock::Duration navigationDelay{3000};

    explicit SplashState(QObject *parent = nullptr) : SplashState(nullptr, parent) {}
    SplashState(Clock *clock, QObject *parent);

    // Set-up of the page: arms the delayed navigation once.
    Q_INVOKABLE void start();
    // The page was left: nothing happens later.
    Q_INVOKABLE void dispose();

    // The entrance at controller value t (0 ... 1): the fade runs over the
    // first 60 % with the ease-in curve, the scale from 0.8 to 1 over 20 % ...
    // 80 % with the elastic-out curve of period 0.4.
    Q_INVOKABLE static double fadeAt(double t);
    Q_INVOKABLE static double scaleAt(double t);

    // The logo's side for a window height.
    Q_INVOKABLE static int logoSize(double windowHeight) { return windowHeight >= 700 ? 120 : 100; }

signals:
    // Replace the whole navigation stack by the home page.
    void navigateHome();

private:
    ClockTimer timer_;
    bool started_ = false;
    bool disposed_ = false;
};

} // namespace kerravo
