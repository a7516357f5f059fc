/*
 * Runs one check at a time and gives its outcome to callers that arrive meanwhile.
 */
#include "ui/pages/store/activation_gate.h"

#include <QCoro/QCoroSignal>
#include <QPointer>

namespace kerravo {

QCoro::Task<store::ActivationOutcome> ActivationGate::run(Check check) {
    // The gate can be destroyed during either await, so members are read afterwards only through
    // this guard.
    QPointer<ActivationGate> self(this);
    if (running_) {
        co_await qCoro(this, &ActivationGate::finished);
        co_return self ? self->last_ : store::ActivationOutcome::failed;
    }
    running_ = true;
    store::ActivationOutcome outcome = store::ActivationOutcome::failed;
    if (check)
        outcome = co_await check();
    if (!self)
        co_return outcome;
    // Both members are set before the signal, because resumed waiters read `last_` and may start a
    // new run.
    last_ = outcome;
    running_ = false;
    emit finished();
    co_return outcome;
}

} // namespace kerravo
