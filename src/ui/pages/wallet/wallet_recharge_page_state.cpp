/*
 * Runs the recharge page. The typed amount is checked and turned into cents, an order is created
 * for it, and the checkout answer decides whether the page reports success, opens an address,
 * shows a code or reports a failure. A pending record joins the same path at payOrder(), without a
 * new order. Each step awaits the next, so processing_ stays set from the first request until the
 * last dialog closes. The page can be destroyed during a wait, which is why its coroutines take an
 * alive token and test it before touching members again.
 */
#include "ui/pages/wallet/wallet_recharge_page_state.h"

#include "l10n/app_messages.h"
#include "l10n/currency_sign.h"
#include "models/json_values.h"
#include "services/panel/checkout.h"
#include "ui/pages/wallet/wallet_rules.h"
#include "ui/widgets/web_address.h"

namespace kerravo {

using namespace wallet;

namespace {

// The loads' fetches: the value, or the refusal raised with its text.
QCoro::Task<QList<PaymentMethod>>
methodList(std::function<QCoro::Task<PanelResult<QList<PaymentMethod>>>()> fetchMethods) {
    PanelResult<QList<PaymentMethod>> result = co_await fetchMethods();
    if (!result)
        throw std::runtime_error(toStd(result.errorOr(appMessages().walletLoadPaymentMethodsFailed())));
    co_return std::move(result.value());
}

QCoro::Task<RechargeRecords>
rechargeList(std::function<QCoro::Task<PanelResult<OrderPage>>(int)> fetchOrders) {
    // The same constant sizes the request, is handed to rechargeRecordsOf() and is quoted by
    // recordsNote(), so the three agree.
    PanelResult<OrderPage> result = co_await fetchOrders(WalletRechargePageState::recordsPageSize);
    // Said as a failure with a retry, never as "no records".
    if (!result)
        throw std::runtime_error(toStd(result.errorOr(appMessages().walletRecordsLoadFailed())));
    co_return rechargeRecordsOf(*result, WalletRechargePageState::recordsPageSize);
}

} // namespace

QString WalletRechargePageState::currencySign() const {
    return kerravo::currencySign();
}

WalletRechargePageState::WalletRechargePageState(QObject *parent)
    : PageState(parent), services_(WalletPageServices::current()) {}

void WalletRechargePageState::onSetUp() {
    loadPaymentMethods();
    // Changes balance_ without publishing, so a publish() has to come after it.
    loadBalance();
    loadRechargeRecords();
    publish();
}

void WalletRechargePageState::showError(const QString &text) {
    // Several callers get here after a wait, when the page may still exist but already be closed.
    if (!closed())
        postSnack(Snack::of(QStringLiteral("error"), text, 4000));
}

void WalletRechargePageState::log(const QString &line) {
    logThrough(services_.log, line);
}

// ---- What the page shows ----------------------------------------------------

QString WalletRechargePageState::balanceText() const {
    return formatCurrency(balance_);
}

void WalletRechargePageState::publish() {
    // The selected marks live inside the rows, so a choice of preset or method has to refresh the
    // models just as a load does.
    presetsModel_.refresh();
    paymentMethodsModel_.refresh();
    recordsModel_.refresh();
    publishChanges();
}

QVariantList WalletRechargePageState::presets() const {
    QVariantList out;
    // Presets are whole yuan while formatCurrency() takes cents: 50 becomes 5000, with LL keeping
    // the product 64-bit. With selectedPreset_ empty, no row compares equal.
    for (int i = 0; i < presetYuan.size(); ++i)
        out << QVariantMap{{QStringLiteral("label"), formatCurrency(presetYuan[i] * 100LL)},
                           {QStringLiteral("selected"), selectedPreset_ == i}};
    return out;
}

QVariantList WalletRechargePageState::paymentMethods() const {
    const AppMessages &m = appMessages();
    QVariantList out;
    for (const PaymentMethod &method : methodsLoad_.value) {
        out << QVariantMap{
            {QStringLiteral("id"), method.id},
            {QStringLiteral("name"), method.name.isEmpty() ? m.walletStatusUnknown() : method.name},
            {QStringLiteral("icon"), paymentMethodIcon(method.name)},
            {QStringLiteral("selected"), selectedMethod_ == method.id}};
    }
    return out;
}

QString WalletRechargePageState::methodsError() const {
    return methodsLoad_.errorOr(appMessages().walletLoadPaymentMethodsFailed());
}

QVariantList WalletRechargePageState::records() const {
    const AppMessages &m = appMessages();
    QVariantList out;
    // One row per record in the list's own order, because openRecordTask() uses the row's index to
    // find the record again; filtering or sorting here alone would open the wrong order.
    for (const OrderRecord &order : recordsLoad_.value.records) {
        const RechargeRecord r = RechargeRecord::of(order);
        const StatusLook look = rechargeStatusLook(r.status);
        out << QVariantMap{{QStringLiteral("tradeNo"), r.shortTradeNo},
                           {QStringLiteral("amount"), QStringLiteral("+") + formatCurrency(r.totalCents)},
                           {QStringLiteral("bonus"),
                            r.hasBonus() ? m.walletBonusLine(formatCurrency(r.bonusCents)) : QString()},
                           {QStringLiteral("credited"),
                            r.hasBonus() ? m.walletCreditedLine(formatCurrency(r.creditedCents)) : QString()},
                           {QStringLiteral("status"), textOf(look.text)},
                           {QStringLiteral("tone"), look.tone},
                           {QStringLiteral("time"), recordTime(r.createdAt)},
                           {QStringLiteral("pending"), r.pending()}};
    }
    return out;
}

QString WalletRechargePageState::recordsNote() const {
    return recordsLoad_.value.truncated ? appMessages().walletRecordsTruncated(recordsPageSize) : QString();
}

// ---- Choices ---------------------------------------------------------------

void WalletRechargePageState::selectPreset(int index) {
    if (index < 0 || index >= presetYuan.size())
        return;
    selectedPreset_ = index;
    // createRechargeOrder() reads only amount_, so the preset's figure is copied there as whole
    // yuan; selectedPreset_ just marks the tile.
    amount_ = QString::number(presetYuan[index]);
    publish();
}

void WalletRechargePageState::editAmount(const QString &text) {
    amount_ = filterAmountText(text);
    // Typing unmarks the preset, even when the figure typed is the same; an emptied field leaves
    // it marked.
    if (!amount_.isEmpty())
        selectedPreset_.reset();
    publish();
    // The field shows the kept text even when it did not change.
    emit amountTextChanged();
}

void WalletRechargePageState::selectMethod(qint64 id) {
    selectedMethod_ = id;
    publish();
}

// Reads the user record as it stands, without asking the panel for a new one; a missing or
// unreadable balance counts as 0.
void WalletRechargePageState::loadBalance() {
    const json user = services_.userInfo();
    const json *balance = member(user, "balance");
    balance_ = balance ? centsOf(*balance).value_or(0) : 0;
}

// ---- Loads ---------------------------------------------------------------

QCoro::Task<> WalletRechargePageState::loadPaymentMethods() {
    const AliveToken alive = aliveToken();
    // The hook is captured by copy and not through this, so the fetch itself needs nothing from
    // the page while it waits.
    std::function<QCoro::Task<QList<PaymentMethod>>()> fetch =
        [fetchMethods = services_.fetchPaymentMethods] { return methodList(fetchMethods); };
    std::function<void()> publishLoad = [this] { publish(); };
    co_await runPageLoad(this, &methodsLoad_, fetch, publishLoad);
    if (!stillAlive(alive) || closed())
        co_return;
    // Success selects the first method, replacing an earlier choice; a failure or an empty list
    // leaves selectedMethod_ as it was.
    if (methodsLoad_.error)
        showError(*methodsLoad_.error);
    else if (!methodsLoad_.value.isEmpty())
        selectedMethod_ = methodsLoad_.value.first().id;
    publish();
}

void WalletRechargePageState::reloadRecords() {
    loadRechargeRecords();
}

QCoro::Task<> WalletRechargePageState::loadRechargeRecords() {
    const AliveToken alive = aliveToken();
    std::function<QCoro::Task<RechargeRecords>()> fetch = [fetchOrders = services_.fetchOrders] {
        return rechargeList(fetchOrders);
    };
    std::function<void()> publishLoad = [this] { publish(); };
    // Only the first load shows the loading view; later ones keep the list.
    co_await runPageLoad(this, &recordsLoad_, fetch, publishLoad, !recordsLoad_.loading);
    // This failure is logged without a snack; the error itself stays in recordsLoad_.
    if (stillAlive(alive) && recordsLoad_.error)
        log(QStringLiteral("[WalletRecharge] 加载充值记录失败: ") + *recordsLoad_.error);
}

// ---- Recharge ------------------------------------------------------------

void WalletRechargePageState::recharge() {
    // The only test of processing_ on this path: createRechargeOrder() called directly would start
    // a second order.
    if (!processing_)
        createRechargeOrder();
}

QCoro::Task<> WalletRechargePageState::createRechargeOrder() {
    const AppMessages &m = appMessages();
    // Both checks come before processing_ is set, so a refusal needs no clean-up and the page
    // stays usable.
    const AmountCheck check = checkRechargeAmount(amount_);
    if (!check.ok()) {
        showError(check.error);
        co_return;
    }
    if (!selectedMethod_) {
        showError(m.walletSelectPaymentMethod());
        co_return;
    }
    const AliveToken alive = aliveToken();
    // Copied before the first wait, so choosing another method while the order is being made does
    // not change this payment.
    const qint64 method = *selectedMethod_;
    processing_ = true;
    publish();
    log(QStringLiteral("[WalletRecharge] 创建充值订单: %1 元 (%2分)")
            .arg(twoDecimals(check.cents))
            .arg(check.cents));
    const PanelResult<OrderRecord> order = co_await services_.createDepositOrder(check.cents);
    if (!alive)
        co_return;
    if (!order) {
        showError(order.errorOr(m.walletCreateOrderFailed()));
    } else {
        // From here the order exists whatever the checkout answers. payOrder() shows its own
        // failures, so its end says nothing about success.
        const QString tradeNo = order->tradeNo;
        log(QStringLiteral("[WalletRecharge] 订单创建成功: ") + tradeNo);
        co_await payOrder(tradeNo, method);
        if (!alive)
            co_return;
    }
    processing_ = false;
    publish();
}

// The number is taken by value, so it lives in this coroutine's frame across the waits.
QCoro::Task<> WalletRechargePageState::continuePayment(QString tradeNo) {
    const AliveToken alive = aliveToken();
    processing_ = true;
    publish();
    // The order is paid with the method selected now, which need not be the one chosen when it was
    // made.
    if (!selectedMethod_) {
        showError(appMessages().walletSelectPaymentMethod());
    } else {
        co_await payOrder(tradeNo, *selectedMethod_);
        if (!alive)
            co_return;
    }
    processing_ = false;
    publish();
}

QCoro::Task<> WalletRechargePageState::payOrder(QString tradeNo, qint64 method) {
    const AliveToken alive = aliveToken();
    const PanelResult<Checkout> paid = co_await services_.checkout(tradeNo, method);
    if (!alive)
        co_return;
    if (!paid) {
        showError(paid.errorOr(appMessages().walletPaymentFailed()));
        co_return;
    }
    co_await handlePaymentResult(*paid);
}

QCoro::Task<> WalletRechargePageState::cancelRechargeOrder(QString tradeNo) {
    const AppMessages &m = appMessages();
    const AliveToken alive = aliveToken();
    // Confirm is a red filled button: it gives the order up.
    QVariantMap props{{QStringLiteral("title"), m.walletConfirmCancelOrder()},
                      {QStringLiteral("message"), m.walletCancelOrderHint()},
                      {QStringLiteral("confirmFill"), QColor::fromRgba(0xFFF44336)},
                      {QStringLiteral("radius"), 16}};
    const QString document = QStringLiteral("widgets/TipDialog.qml");
    const QVariant answer = co_await showDialogThrough(services_.showDialog, document, props);
    if (!alive || !answeredTrue(answer))
        co_return;
    // Set only after the confirmation, so a declined dialog leaves no flag to clear.
    processing_ = true;
    publish();
    const PanelResult<> result = co_await services_.cancelOrder(tradeNo);
    if (!alive)
        co_return;
    if (result) {
        postSnack(Snack::of(QStringLiteral("success"), m.walletOrderCancelled(), 2000));
        // Awaited before the flag is cleared, so the page stays busy until the list has been read
        // again.
        co_await loadRechargeRecords();
        if (!alive)
            co_return;
    } else {
        showError(result.errorOr(m.walletCancelOrderFailed()));
    }
    processing_ = false;
    publish();
}

void WalletRechargePageState::openRecord(int index) {
    openRecordTask(index);
}

QCoro::Task<> WalletRechargePageState::openRecordTask(int index) {
    if (index < 0 || index >= recordsLoad_.value.records.size())
        co_return;
    // A copy, not a reference: a reload can replace the list while the sheet is open.
    const RechargeRecord r = RechargeRecord::of(recordsLoad_.value.records[index]);
    if (!r.pending())
        co_return;
    const AliveToken alive = aliveToken();
    QVariantMap props{{QStringLiteral("amountText"), formatCurrency(r.totalCents)},
                      {QStringLiteral("tradeNo"), r.tradeNo}};
    const QString document = QStringLiteral("pages/wallet/PendingOrderSheet.qml");
    const QVariant answer = co_await showDialogThrough(services_.showDialog, document, props);
    if (!alive)
        co_return;
    // Any other answer, such as an empty one, leaves the order as it is.
    if (answer.toString() == u"pay")
        co_await continuePayment(r.tradeNo);
    else if (answer.toString() == u"cancel")
        co_await cancelRechargeOrder(r.tradeNo);
}

// ---- Following a checkout answer ------------------------------------------

QCoro::Task<> WalletRechargePageState::handlePaymentResult(Checkout checkout) {
    const AppMessages &m = appMessages();
    const AliveToken alive = aliveToken();
    // The payload (an address or a code) is a payment credential: only its
    // kind reaches the log.
    log(QStringLiteral("[WalletRecharge] 处理支付结果: ") + QString::number(int(checkout.kind)));
    // No default branch, so a compiler that warns on unhandled enum values points here when a kind
    // is added.
    switch (checkout.kind) {
    case CheckoutKind::settled:
        log(QStringLiteral("[WalletRecharge] 支付成功"));
        co_await onPaymentSuccess();
        break;
    case CheckoutKind::paymentUrl:
        co_await openPaymentUrl(checkout.payload);
        break;
    case CheckoutKind::qrCode: {
        // The store's dialog, with the same picture rules.
        QVariantMap props{{QStringLiteral("payload"), checkout.payload}};
        const QString document = QStringLiteral("pages/wallet/ScanToPayDialog.qml");
        const QVariant answer = co_await showDialogThrough(services_.showDialog, document, props);
        if (!alive)
            break;
        // Any other way out of the dialog ends the payment flow without a wait or a reload.
        if (answer.toString() == u"completed")
            co_await waitForPayment();
        break;
    }
    case CheckoutKind::failed:
        showError(m.walletPaymentFailed());
        break;
    case CheckoutKind::unrecognised:
        log(QStringLiteral("[WalletRecharge] 未知的支付响应格式"));
        showError(m.walletPaymentInfoAbnormal());
        break;
    }
}

QCoro::Task<> WalletRechargePageState::openPaymentUrl(QString url) {
    const AppMessages &m = appMessages();
    // The address is tested before the system is asked to open it; the two failures have their own
    // texts, and neither starts the waiting dialog.
    if (!isOpenableWebUrl(url)) {
        showError(m.walletOpenPaymentPageFailed());
        co_return;
    }
    if (!services_.openUrl(url)) {
        showError(m.walletCannotOpenPaymentPage());
        co_return;
    }
    co_await waitForPayment();
}

QCoro::Task<> WalletRechargePageState::waitForPayment() {
    const AliveToken alive = aliveToken();
    const QString document = QStringLiteral("pages/wallet/WaitingPaymentDialog.qml");
    const QVariantMap properties;
    const QVariant answer = co_await showDialogThrough(services_.showDialog, document, properties);
    if (!alive)
        co_return;
    // The page cannot see a payment made elsewhere. "refresh" re-reads balance and records; any
    // other answer still reloads the records, since the order may have been paid, but leaves the
    // balance as shown.
    if (answer.toString() == u"refresh")
        co_await refreshStatus();
    else
        co_await loadRechargeRecords();
}

QCoro::Task<> WalletRechargePageState::refreshBalanceAndRecords() {
    const AliveToken alive = aliveToken();
    // The balance is read from the user record: ask the panel for a fresh
    // one first, so what the page says it refreshed is refreshed.
    const bool fresh = co_await services_.refreshUserData();
    if (!alive)
        co_return;
    if (!fresh)
        log(QStringLiteral("[WalletRecharge] 刷新用户信息失败"));
    // Has to follow refreshUserData(), since it reads the user record. A failed refresh still gets
    // here and reads what is held, and the records are reloaded all the same.
    loadBalance();
    co_await loadRechargeRecords();
}

QCoro::Task<> WalletRechargePageState::refreshStatus() {
    const AliveToken alive = aliveToken();
    co_await refreshBalanceAndRecords();
    if (!alive)
        co_return;
    postSnack(Snack::of(QStringLiteral("primary"), appMessages().walletRefreshed(), 2000));
}

QCoro::Task<> WalletRechargePageState::onPaymentSuccess() {
    const AliveToken alive = aliveToken();
    co_await refreshBalanceAndRecords();
    if (!alive)
        co_return;
    const QString document = QStringLiteral("pages/wallet/RechargeSuccessDialog.qml");
    const QVariantMap props;
    // The page keeps its amount until this dialog closes, whatever its answer. Only a settled
    // checkout comes here, so after waitForPayment() the typed amount stays in the field.
    co_await showDialogThrough(services_.showDialog, document, props);
    if (!alive)
        co_return;
    amount_.clear();
    selectedPreset_.reset();
    publish();
}

} // namespace kerravo
