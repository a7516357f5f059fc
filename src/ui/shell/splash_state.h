#pragma once

// The start-up splash: after three seconds on the runtime clock it asks for
// the home page, unless it was left or released before then.

#include "runtime/clock.h"
#include "ui/widgets/page_state.h"

#include <QtQml/qqmlregistration.h>

namespace kerravo {

class SplashState : public PageState {
    Q_OBJECT
    QML_ELEMENT

public:
    static constexpr Clock::Duration navigationDelay{3000};

    explicit SplashState(QObject *parent = nullptr) : SplashState(nullptr, parent) {}
    SplashState(Clock *clock, QObject *parent);
    ~SplashState() override { dispose(); }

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

protected:
    // Set-up arms the delayed navigation; once the page is left, nothing
    // happens later.
    void onSetUp() override;
    void onDispose() override { timer_.stop(); }

private:
    ClockTimer timer_;
};

} // namespace kerravo
