/*
 * Derives both motions from one elapsed-time counter, which a repeating timer advances.
 */
#include "ui/pages/dashboard/switch_animation.h"

namespace kerravo {

SwitchAnimation::SwitchAnimation(Clock *clock, QObject *parent) : QObject(parent), timer_(clock) {}

void SwitchAnimation::setRunning(bool running) {
    if (running == running_)
        return;
    running_ = running;
    if (running_)
        timer_.startRepeating(Clock::Duration(kStepMs), [this] { step(); });
    else
        timer_.stop();
    emit runningChanged();
}

void SwitchAnimation::step() {
    elapsedMs_ = (elapsedMs_ + kStepMs) % kTurnMs;
    // A full pulse takes 4000 ms: at 1000 half is 0.5, at 3000 it is 1.5 and folds back to 0.5.
    const qreal half = qreal(elapsedMs_ % (2 * kPulseMs)) / kPulseMs;
    pulse_ = half <= 1 ? half : 2 - half;
    turn_ = qreal(elapsedMs_) / kTurnMs;
    emit stepped();
}

} // namespace kerravo
