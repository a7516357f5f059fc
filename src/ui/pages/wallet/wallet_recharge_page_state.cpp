#include "ui/pages/wallet/wallet_recharge_page_state.h"

#include "l10n/app_messages.h"
#include "l10n/currency_sign.h"
#include "l10n/message_lookup.h"
#include "models/json_values.h"
#include "services/panel/checkout.h"
#include "ui/pages/wallet/wallet_rules.h"
#include "ui/widgets/qr_code_item.h"
#include "ui/widgets/web_address.h"

namespace kerravo {

using namespace wallet;

QString WalletRechargePageState::currencySign() const {
    return kerravo::currencySign();
}

WalletRechargePageState::WalletRechargePageState(QObject *parent)
    : PageState(parent), services_(WalletPageServices::current()) {}

void WalletRechargePageState::onSetUp() {
    loadPaymentMethods();
    loadBalance();
    loadRechargeRecords();
    publish();
}

void WalletRechargePageState::showError(const QString &text) {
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
    presetsModel_.refresh();
    paymentMethodsModel_.refresh();
    recordsModel_.refresh();
    publishChanges();
}

QVariantList WalletRechargePageState::presets() const {
    QVariantList out;
    for (int i = 0; i < presetYuan.size(); ++i)
        out << QVariantMap{{QStringLiteral("label"), formatCurrency(presetYuan[i] * 100LL)},
                           {QStringLiteral("selected"), selectedPreset_ == i}};
    return out;
}

QVariantList WalletRechargePageState::paymentMethods() const {
    const AppMessages &m = appMessages();
    QVariantList out;
    for (const json &method : methods_) {
        const json *n = member(method, "name");
        const QString name = n && n->is_string() ? jsonText(*n) : m.walletStatusUnknown();
        const qint64 id = paymentMethodId(method);
        out << QVariantMap{{QStringLiteral("id"), id},
                           {QStringLiteral("name"), name},
                           {QStringLiteral("icon"), paymentMethodIcon(n ? jsonText(*n) : QString())},
                           {QStringLiteral("selected"), selectedMethod_ == id}};
    }
    return out;
}

QVariantList WalletRechargePageState::records() const {
    const AppMessages &m = appMessages();
    QVariantList out;
    for (const json &order : records_) {
        const RechargeRecord r = RechargeRecord::fromJson(order);
        const StatusLook look = rechargeStatusLook(r.status);
        out << QVariantMap{{QStringLiteral("tradeNo"), r.shortTradeNo},
                           {QStringLiteral("amount"), QStringLiteral("+") + formatCurrency(r.totalCents)},
                           {QStringLiteral("bonus"),
                            r.hasBonus() ? m.walletBonusLine(formatCurrency(r.bonusCents)) : QString()},
                           {QStringLiteral("credited"),
                            r.hasBonus() ? m.walletCreditedLine(formatCurrency(r.creditedCents)) : QString()},
                           {QStringLiteral("status"), MessageLookup().message(look.textKey)},
                           {QStringLiteral("tone"), look.tone},
                           {QStringLiteral("time"), recordTime(r.createdAt)},
                           {QStringLiteral("pending"), r.pending()}};
    }
    return out;
}

QString WalletRechargePageState::recordsNote() const {
    return recordsTruncated_ ? appMessages().walletRecordsTruncated(recordsPageSize) : QString();
}

// ---- Choices ---------------------------------------------------------------

void WalletRechargePageState::selectPreset(int index) {
    if (index < 0 || index >= presetYuan.size())
        return;
    selectedPreset_ = index;
    amount_ = QString::number(presetYuan[index]);
    publish();
}

void WalletRechargePageState::editAmount(const QString &text) {
    amount_ = filterAmountText(text);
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

void WalletRechargePageState::loadBalance() {
    const json user = services_.userInfo ? services_.userInfo() : json();
    const json *balance = member(user, "balance");
    balance_ = balance ? centsOf(*balance).value_or(0) : 0;
}

// ---- Loads ---------------------------------------------------------------

QCoro::Task<> WalletRechargePageState::loadPaymentMethods() {
    if (!services_.fetchPaymentMethods) {
        loadingMethods_ = false;
        publish();
        co_return;
    }
    const AliveToken alive = aliveToken();
    const json result = co_await services_.fetchPaymentMethods();
    if (!alive)
        co_return;
    if (succeeded(result)) {
        methods_.clear();
        if (const json *list = member(result, "data"); list && list->is_array())
            for (const json &method : *list)
                if (method.is_object())
                    methods_ << method;
        if (!methods_.isEmpty())
            selectedMethod_ = paymentMethodId(methods_.first());
    } else {
        showError(errorOr(result, appMessages().walletLoadPaymentMethodsFailed()));
    }
    loadingMethods_ = false;
    publish();
}

void WalletRechargePageState::reloadRecords() {
    loadRechargeRecords();
}

QCoro::Task<> WalletRechargePageState::loadRechargeRecords() {
    if (!services_.fetchOrders) {
        loadingRecords_ = false;
        publish();
        co_return;
    }
    const AliveToken alive = aliveToken();
    const json result = co_await services_.fetchOrders(recordsPageSize);
    if (!alive)
        co_return;
    if (succeeded(result)) {
        const json *page = member(result, "data");
        RechargeRecords read = rechargeRecordsOf(page ? *page : json(), recordsPageSize);
        records_ = std::move(read.records);
        recordsTruncated_ = read.truncated;
        recordsError_.clear();
    } else {
        // Said as a failure with a retry, never as "no records".
        recordsError_ = errorOr(result, appMessages().walletRecordsLoadFailed());
        log(QStringLiteral("[WalletRecharge] 加载充值记录失败: ") + recordsError_);
    }
    loadingRecords_ = false;
    publish();
}

// ---- Recharge ------------------------------------------------------------

void WalletRechargePageState::recharge() {
    if (!processing_)
        createRechargeOrder();
}

QCoro::Task<> WalletRechargePageState::createRechargeOrder() {
    const AppMessages &m = appMessages();
    const AmountCheck check = checkRechargeAmount(amount_);
    if (!check.ok()) {
        showError(check.error);
        co_return;
    }
    if (!selectedMethod_) {
        showError(m.walletSelectPaymentMethod());
        co_return;
    }
    if (!services_.createDepositOrder || !services_.checkout)
        co_return;
    const AliveToken alive = aliveToken();
    const qint64 method = *selectedMethod_;
    processing_ = true;
    publish();
    log(QStringLiteral("[WalletRecharge] 创建充值订单: %1 元 (%2分)")
            .arg(twoDecimals(check.cents))
            .arg(check.cents));
    const json order = co_await services_.createDepositOrder(check.cents);
    if (!alive)
        co_return;
    if (!succeeded(order)) {
        showError(errorOr(order, m.walletCreateOrderFailed()));
    } else {
        const json *data = member(order, "data");
        const json *trade = data ? member(*data, "trade_no") : nullptr;
        const QString tradeNo = trade ? jsonText(*trade) : QString();
        log(QStringLiteral("[WalletRecharge] 订单创建成功: ") + tradeNo);
        co_await payOrder(tradeNo, method);
        if (!alive)
            co_return;
    }
    processing_ = false;
    publish();
}

QCoro::Task<> WalletRechargePageState::continuePayment(QString tradeNo) {
    const AliveToken alive = aliveToken();
    processing_ = true;
    publish();
    if (!selectedMethod_) {
        showError(appMessages().walletSelectPaymentMethod());
    } else if (services_.checkout) {
        co_await payOrder(tradeNo, *selectedMethod_);
        if (!alive)
            co_return;
    }
    processing_ = false;
    publish();
}

QCoro::Task<> WalletRechargePageState::payOrder(QString tradeNo, qint64 method) {
    const AliveToken alive = aliveToken();
    const json paid = co_await services_.checkout(tradeNo, method);
    if (!alive)
        co_return;
    if (!succeeded(paid)) {
        showError(errorOr(paid, appMessages().walletPaymentFailed()));
        co_return;
    }
    const json *answer = member(paid, "data");
    const json data = answer ? *answer : json();
    co_await handlePaymentResult(data, tradeNo);
}

QCoro::Task<> WalletRechargePageState::cancelRechargeOrder(QString tradeNo) {
    const AppMessages &m = appMessages();
    const AliveToken alive = aliveToken();
    QVariantMap props{{QStringLiteral("title"), m.walletConfirmCancelOrder()},
                      {QStringLiteral("message"), m.walletCancelOrderHint()}};
    const QString document = QStringLiteral("widgets/TipDialog.qml");
    const QVariant answer = co_await showDialogThrough(services_.showDialog, document, props);
    if (!alive || !answeredTrue(answer) || !services_.cancelOrder)
        co_return;
    processing_ = true;
    publish();
    const json result = co_await services_.cancelOrder(tradeNo);
    if (!alive)
        co_return;
    if (succeeded(result)) {
        postSnack(Snack::of(QStringLiteral("success"), m.walletOrderCancelled(), 2000));
        co_await loadRechargeRecords();
        if (!alive)
            co_return;
    } else {
        showError(errorOr(result, m.walletCancelOrderFailed()));
    }
    processing_ = false;
    publish();
}

void WalletRechargePageState::openRecord(int index) {
    openRecordTask(index);
}

QCoro::Task<> WalletRechargePageState::openRecordTask(int index) {
    if (index < 0 || index >= records_.size())
        co_return;
    const RechargeRecord r = RechargeRecord::fromJson(records_[index]);
    if (!r.pending())
        co_return;
    const AliveToken alive = aliveToken();
    QVariantMap props{{QStringLiteral("amountText"), formatCurrency(r.totalCents)},
                      {QStringLiteral("tradeNo"), r.tradeNo}};
    const QString document = QStringLiteral("pages/wallet/PendingOrderSheet.qml");
    const QVariant answer = co_await showDialogThrough(services_.showDialog, document, props);
    if (!alive)
        co_return;
    if (answer.toString() == u"pay")
        co_await continuePayment(r.tradeNo);
    else if (answer.toString() == u"cancel")
        co_await cancelRechargeOrder(r.tradeNo);
}

// ---- Following a checkout answer ------------------------------------------

QCoro::Task<> WalletRechargePageState::handlePaymentResult(json data, QString tradeNo) {
    const AppMessages &m = appMessages();
    const AliveToken alive = aliveToken();
    const Checkout checkout = readCheckout(data);
    // The payload (an address or a code) is a payment credential: only its
    // shape reaches the log.
    log(QStringLiteral("[WalletRecharge] 处理支付结果: ") + QString::number(int(checkout.kind)) +
        QStringLiteral(" keys=") + (data.is_object() ? QString::number(data.size()) : QStringLiteral("-")));
    switch (checkout.kind) {
    case CheckoutKind::settled:
        log(QStringLiteral("[WalletRecharge] 支付成功"));
        co_await onPaymentSuccess();
        break;
    case CheckoutKind::paymentUrl:
        co_await openPaymentUrl(checkout.payload, tradeNo);
        break;
    case CheckoutKind::qrCode: {
        // The store's dialog: the same picture rules, and it asks the panel
        // about the order while it is open.
        QVariantMap props{{QStringLiteral("payload"), checkout.payload},
                          {QStringLiteral("tradeNo"), tradeNo}};
        const QString document = QStringLiteral("pages/wallet/ScanToPayDialog.qml");
        const QVariant answer = co_await showDialogThrough(services_.showDialog, document, props);
        if (!alive)
            break;
        if (answer.toString() == u"paid")
            co_await onPaymentSuccess();
        else if (answer.toString() == u"completed")
            co_await waitForPayment(tradeNo);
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

QCoro::Task<> WalletRechargePageState::openPaymentUrl(QString url, QString tradeNo) {
    const AppMessages &m = appMessages();
    if (!isOpenableWebUrl(url)) {
        showError(m.walletOpenPaymentPageFailed());
        co_return;
    }
    if (!services_.openUrl || !services_.openUrl(url)) {
        showError(m.walletCannotOpenPaymentPage());
        co_return;
    }
    co_await waitForPayment(tradeNo);
}

QCoro::Task<> WalletRechargePageState::waitForPayment(QString tradeNo) {
    const AliveToken alive = aliveToken();
    const QString document = QStringLiteral("pages/wallet/WaitingPaymentDialog.qml");
    const QVariantMap props{{QStringLiteral("tradeNo"), tradeNo}};
    const QVariant answer = co_await showDialogThrough(services_.showDialog, document, props);
    if (!alive)
        co_return;
    if (answer.toString() == u"paid")
        co_await onPaymentSuccess();
    else if (answer.toString() == u"refresh")
        co_await refreshStatus();
    else
        co_await loadRechargeRecords();
}

QCoro::Task<> WalletRechargePageState::refreshBalanceAndRecords() {
    const AliveToken alive = aliveToken();
    // The balance is read from the user record: ask the panel for a fresh
    // one first, so what the page says it refreshed is refreshed.
    if (services_.refreshUserData) {
        const bool fresh = co_await services_.refreshUserData();
        if (!alive)
            co_return;
        if (!fresh)
            log(QStringLiteral("[WalletRecharge] 刷新用户信息失败"));
    }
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
    co_await showDialogThrough(services_.showDialog, document, props);
    if (!alive)
        co_return;
    amount_.clear();
    selectedPreset_.reset();
    publish();
}

} // namespace kerravo
