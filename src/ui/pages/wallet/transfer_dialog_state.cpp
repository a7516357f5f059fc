/*
 * Checks the typed amount against the available commission, sends the transfer in cents, and emits
 * done() on success or posts a snack and stays usable on failure.
 */
#include "ui/pages/wallet/transfer_dialog_state.h"

#include "l10n/app_messages.h"
#include "l10n/currency_sign.h"
#include "ui/pages/wallet/wallet_rules.h"

namespace kerravo {

using namespace wallet;

QString TransferDialogState::currencySign() const {
    // The qualified name is needed: a plain currencySign() would find this member and call itself
    // without end.
    return kerravo::currencySign();
}

TransferDialogState::TransferDialogState(QObject *parent)
    : PageState(parent), services_(WalletPageServices::current()) {}

void TransferDialogState::setAvailable(qint64 cents) {
    available_ = cents;
    publishChanges();
}

QString TransferDialogState::availableText() const {
    return appMessages().availableCommissionLine(formatCurrency(available_));
}

void TransferDialogState::setAmountText(const QString &text) {
    amount_ = text;
    publishChanges();
}

void TransferDialogState::fillAll() {
    // available_ is in cents and the field in whole units with decimals, so 12345 is filled in as
    // 123.45.
    setAmountText(twoDecimals(available_));
}

void TransferDialogState::submit() {
    if (!submitting_)
        submitTask();
}

QCoro::Task<> TransferDialogState::submitTask() {
    const AppMessages &m = appMessages();
    const AmountCheck check = checkTransferAmount(amount_, available_);
    // The checks' texts in the plain look, a refusal in red, each for 4 s;
    // the dialog stays open with its text.
    if (!check.ok()) {
        postSnack(Snack::of(QString(), check.error, 4000));
        co_return;
    }
    const AliveToken alive = aliveToken();
    // Nothing suspends between the test in submit() and this line, so a second press cannot start
    // a second transfer.
    submitting_ = true;
    publishChanges();
    const PanelResult<QString> result = co_await services_.transferCommission(check.cents);
    if (!alive)
        co_return;
    submitting_ = false;
    if (result) {
        publishChanges();
        emit done();
        co_return;
    }
    publishChanges();
    postSnack(Snack::of(QStringLiteral("error"), result.errorOr(m.transferFailed()), 4000));
}

} // namespace kerravo
