#include "ui/pages/store/payment_result_state.h"

#include "core/completion.h"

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
    const AliveToken alive = aliveToken();
    ActivationOutcome outcome = ActivationOutcome::stillActivating;
    if (services_.verifyActivation) {
        // The check runs on past the limit; the dialog only stops waiting.
        QCoro::Task<ActivationOutcome> checking = services_.verifyActivation();
        QCoro::Task<std::optional<ActivationOutcome>> limited =
            withTimeLimit(std::move(checking), services_.clockRef(), waitLimit);
        const std::optional<ActivationOutcome> done = co_await std::move(limited);
        if (!stillAlive(alive))
            co_return;
        outcome = done.value_or(ActivationOutcome::timedOut);
    }
    outcome_ = outcome;
    verifying_ = false;
    publishChanges();
}

QString PaymentResultState::title() const {
    return !verifying_ && activated() ? QStringLiteral("套餐已激活") : QStringLiteral("支付成功");
}

QString PaymentResultState::message() const {
    return verifying_ ? QStringLiteral("正在验证套餐状态...") : activationMessage(outcome_);
}

QString PaymentResultState::buttonText() const {
    if (verifying_)
        return QStringLiteral("验证中...");
    return activated() ? QStringLiteral("立即使用") : QStringLiteral("我知道了");
}

} // namespace kerravo
