/*
 * Runs one activation check when the dialog opens and turns its outcome into the title, message
 * and button text. While verifying_ is true the texts describe the waiting. verify() then stores
 * the outcome, clears the flag and publishes once, so the texts change together.
 */
#include "ui/pages/store/payment_result_state.h"

#include "core/completion.h"
#include "l10n/app_messages.h"

namespace kerravo {

using namespace store;

PaymentResultState::PaymentResultState(QObject *parent)
    : PageState(parent), services_(StorePageServices::current()) {}

PaymentResultState::~PaymentResultState() = default;

void PaymentResultState::onSetUp() {
    publishChanges();
    verify();
}

QCoro::Task<> PaymentResultState::verify() {
    // Taken before the wait, since the dialog may be destroyed while the coroutine is suspended;
    // no member may be touched after it until the token is checked.
    const AliveToken alive = aliveToken();
    // The check runs on past the limit; the dialog only stops waiting.
    QCoro::Task<ActivationOutcome> checking = services_.verifyActivation();
    QCoro::Task<std::optional<ActivationOutcome>> limited =
        withTimeLimit(std::move(checking), services_.clockRef(), waitLimit);
    const std::optional<ActivationOutcome> done = co_await std::move(limited);
    if (!stillAlive(alive))
        co_return;
    // An empty result means the limit passed first.
    outcome_ = done.value_or(ActivationOutcome::timedOut);
    verifying_ = false;
    publishChanges();
}

QString PaymentResultState::title() const {
    return !verifying_ && activated() ? appMessages().planActivatedTitle()
                                      : appMessages().paymentSucceededTitle();
}

QString PaymentResultState::message() const {
    return verifying_ ? appMessages().verifyingPlanStatus() : activationMessage(outcome_);
}

QString PaymentResultState::buttonText() const {
    if (verifying_)
        return appMessages().verifyingShort();
    return activated() ? appMessages().useNowButton() : appMessages().gotItButton();
}

} // namespace kerravo
