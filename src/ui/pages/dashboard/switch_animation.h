#pragma once

// The acceleration switch's motion: the 2 s pulse (0 to 1 and back) and the
// 20 s turn (0 to 1, repeating), advanced in steps of a few per second on the
// runtime clock while running. Stopped, it stands still where it was.

#include "runtime/clock.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace kerravo {

class SwitchAnimation : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool running READ running WRITE setRunning NOTIFY runningChanged)
    Q_PROPERTY(int interval READ interval CONSTANT)
    Q_PROPERTY(qreal pulse READ pulse NOTIFY stepped)
    Q_PROPERTY(qreal turn READ turn NOTIFY stepped)

public:
    static constexpr int kStepMs = 125;
    static constexpr int kPulseMs = 2000;
    static constexpr int kTurnMs = 20000;

    explicit SwitchAnimation(QObject *parent = nullptr) : SwitchAnimation(nullptr, parent) {}
    // nullptr: the process-wide clock at each use.
    explicit SwitchAnimation(Clock *clock, QObject *parent = nullptr);

    bool running() const { return running_; }
    void setRunning(bool running);
    int interval() const { return kStepMs; }
    qreal pulse() const { return pulse_; }
    qreal turn() const { return turn_; }

signals:
    void runningChanged();
    void stepped();

private:
    void step();

    ClockTimer timer_;
    bool running_ = false;
    int elapsedMs_ = 0; // of animation so far, modulo the turn
    qreal pulse_ = 0;
    qreal turn_ = 0;
};

} // namespace kerravo
