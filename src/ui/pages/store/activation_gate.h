#pragma once

// One activation check at a time: a second request while one runs waits for
// it and answers its outcome, so two openers (the plan store and its result
// dialog, or two pages) never check or import twice. The application's one
// gate is held by its store services (store_services.cpp).

#include "ui/pages/store/store_rules.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <functional>

namespace kerravo {

class ActivationGate : public QObject {
    Q_OBJECT
public:
    using Check = std::function<QCoro::Task<store::ActivationOutcome>()>;
    using QObject::QObject;

    QCoro::Task<store::ActivationOutcome> run(Check check);
    bool running() const { return running_; }

signals:
    void finished();

private:
    bool running_ = false;
    store::ActivationOutcome last_ = store::ActivationOutcome::stillActivating;
};

} // namespace kerravo
