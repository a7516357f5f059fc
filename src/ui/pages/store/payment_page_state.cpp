#include "ui/pages/store/payment_page_state.h"

#include "l10n/app_messages.h"
#include "l10n/message_lookup.h"
#include "models/json_values.h"

#include <QDebug>

namespace kerravo {

using namespace store;

namespace {

void log(const QString &line) {
    qDebug().noquote() << QStringLiteral("[PaymentPage] ") + line;
}

QString msg(const char *key, const QVariantList &args = {}) {
    return MessageLookup().message(QString::fromLatin1(key), args);
}

QString failureText(const json &result, const char *fallbackKey) {
    const json *error = member(result, "error");
    const QString text = error ? jsonText(*error) : QString();
    return text.isEmpty() ? msg(fallbackKey) : text;
}

} // namespace

PaymentPageState::PaymentPageState(QObject *parent)
    : PageState(parent), services_(StorePageServices::current()) {}

PaymentPageState::~PaymentPageState() = default;

void PaymentPageState::setOrder(const QVariantMap &order) {
    order_ = fromVariantMap(order);
    publishChanges();
}

void PaymentPageState::setPlanName(const QString &name) {
    planName_ = name;
    publishChanges();
}

void PaymentPageState::setCouponCode(const QString &code) {
    couponCode_ = code;
    publishChanges();
}

void PaymentPageState::onSetUp() {
    publishChanges();
    loadMethods();
}

void PaymentPageState::showSnack(const QString &kind, const QString &text) {
    if (!closed())
        emit snack(kind, text, 4000);
}

QCoro::Task<> PaymentPageState::loadMethods() {
    const AliveToken alive = aliveToken();
    json result = json{{"success", false}, {"error", toStd(msg("paymentLoadFailed"))}};
    if (services_.fetchPaymentMethods)
        result = co_await services_.fetchPaymentMethods();
    if (!stillAlive(alive))
        co_return;
    if (result.value("success", false) && result.value("data", json()).is_array()) {
        methods_ = json::array();
        for (const json &m : result["data"])
            if (m.is_object())
                methods_.push_back(m);
        // The first method the panel lists that the balance does not leave
        // short; the user changes it with a tap.
        for (std::size_t i = 0; i < methods_.size(); ++i) {
            const QString name = jsonText(methods_[i].value("name", json()));
            if (isBalanceMethod(name) && liveBalance() < amounts().payable)
                continue;
            selectedMethod_ = int(centsField(methods_[i], "id"));
            break;
        }
        if (!selectedMethod_ && !methods_.empty())
            selectedMethod_ = int(centsField(methods_[0], "id"));
    } else {
        showSnack(QStringLiteral("error"), failureText(result, "paymentLoadFailed"));
    }
    loading_ = false;
    publishChanges();
}

qint64 PaymentPageState::liveBalance() const {
    return services_.userBalance ? services_.userBalance() : 0;
}

const json *PaymentPageState::selectedMethodRecord() const {
    if (!selectedMethod_)
        return nullptr;
    for (const json &m : methods_)
        if (centsField(m, "id") == *selectedMethod_)
            return &m;
    return nullptr;
}

PaymentAmounts PaymentPageState::amounts() const {
    return paymentAmounts(order_, selectedMethodRecord());
}

QString PaymentPageState::tradeNo() const {
    const json *t = member(order_, "trade_no");
    return t ? jsonText(*t) : QString();
}

QString PaymentPageState::periodName() const {
    const json *p = member(order_, "period");
    return paymentPeriodName(p ? jsonText(*p) : QString());
}

QString PaymentPageState::orderAmountText() const {
    return yuan(moneyText(amounts().orderAmount));
}

QString PaymentPageState::discountText() const {
    const qint64 d = amounts().discount;
    return d > 0 ? QStringLiteral("-") + yuan(moneyText(d)) : QString();
}

QString PaymentPageState::balanceText() const {
    const qint64 b = amounts().balanceUsed;
    return b > 0 ? QStringLiteral("-") + yuan(moneyText(b)) : QString();
}

QString PaymentPageState::feeText() const {
    const qint64 f = amounts().fee;
    return f > 0 ? QStringLiteral("+") + yuan(moneyText(f)) : QString();
}

QString PaymentPageState::payableText() const {
    return yuan(moneyText(amounts().payable));
}

QVariantList PaymentPageState::methods() const {
    QVariantList out;
    const qint64 balance = liveBalance();
    const qint64 payable = paymentAmounts(order_, nullptr).payable;
    for (const json &m : methods_) {
        const QString name = jsonText(m.value("name", json()));
        const bool balanceMethod = isBalanceMethod(name);
        const bool insufficient = balanceMethod && balance < payable;
        const QString fee = methodFeeText(m);
        out << QVariantMap{
            {QStringLiteral("id"), int(centsField(m, "id"))},
            {QStringLiteral("label"), name.isEmpty() ? msg("paymentUnknownMethod") : name},
            {QStringLiteral("icon"), methodIcon(name)},
            {QStringLiteral("tone"), methodTone(name)},
            {QStringLiteral("selected"), selectedMethod_ && centsField(m, "id") == *selectedMethod_},
            {QStringLiteral("insufficient"), insufficient},
            {QStringLiteral("balanceLine"),
             balanceMethod ? msg("paymentBalance", {moneyText(balance)}) : QString()},
            {QStringLiteral("feeLine"), fee.isEmpty() ? QString() : msg("paymentHandlingFee", {fee})},
            {QStringLiteral("shortfallLine"),
             insufficient ? msg("paymentBalanceInsufficient", {moneyText(payable - balance)}) : QString()}};
    }
    return out;
}

QString PaymentPageState::couponNotice() const {
    if (appliedCoupon_.isEmpty() || amounts().discount <= 0)
        return QString();
    return msg("paymentCouponApplied", {appliedCouponName_, moneyText(amounts().discount)});
}

bool PaymentPageState::showBalance() const {
    return orderRecreatable(order_) && (liveBalance() > 0 || useBalance());
}

QString PaymentPageState::availableBalanceText() const {
    return msg("paymentAvailableBalance", {moneyText(liveBalance())});
}

QString PaymentPageState::payText() const {
    if (processing_)
        return msg("paymentProcessing");
    const PaymentAmounts a = amounts();
    if (a.payable == 0 && a.balanceUsed > 0)
        return msg("paymentBalancePay");
    return msg("paymentPayNow", {moneyText(a.payable)});
}

bool PaymentPageState::payEnabled() const {
    if (processing_ || updating_ || loading_ || tradeNo().isEmpty())
        return false;
    return amounts().payable == 0 || selectedMethod_.has_value();
}

void PaymentPageState::selectMethod(int index) {
    if (index < 0 || index >= int(methods_.size()))
        return;
    const json &m = methods_[std::size_t(index)];
    const QString name = jsonText(m.value("name", json()));
    if (isBalanceMethod(name) && liveBalance() < paymentAmounts(order_, nullptr).payable) {
        showSnack(QStringLiteral("error"), msg("paymentBalance", {moneyText(liveBalance())}));
        return;
    }
    selectedMethod_ = int(centsField(m, "id"));
    publishChanges();
}

void PaymentPageState::applyCoupon() {
    applyCouponTask();
}

QCoro::Task<> PaymentPageState::applyCouponTask() {
    const AliveToken alive = aliveToken();
    const QString code = couponCode_.trimmed();
    if (code.isEmpty() || verifyingCoupon_ || updating_)
        co_return;
    if (!orderRecreatable(order_)) {
        showSnack(QStringLiteral("error"), msg("paymentOrderPaidCouponDisabled"));
        co_return;
    }
    verifyingCoupon_ = true;
    publishChanges();
    json result = json{{"success", false}, {"error", toStd(msg("paymentCouponVerifyFailed"))}};
    if (services_.checkCoupon) {
        QCoro::Task<json> checking = services_.checkCoupon(code);
        result = co_await std::move(checking);
    }
    if (!stillAlive(alive))
        co_return;
    verifyingCoupon_ = false;
    if (!result.value("success", false)) {
        publishChanges();
        showSnack(QStringLiteral("error"), failureText(result, "paymentCouponVerifyFailed"));
        co_return;
    }
    const json data = result.value("data", json::object());
    const QString name = jsonText(data.value("name", json()));
    // The panel applies the coupon to a new order; the page shows what the
    // panel then charges, not a discount of its own reckoning.
    QCoro::Task<> remaking = recreate(code, useBalance());
    co_await std::move(remaking);
    if (!stillAlive(alive))
        co_return;
    if (appliedCoupon_ == code) {
        appliedCouponName_ = name;
        publishChanges();
        showSnack(QStringLiteral("primary"), msg("paymentCouponVerifySuccess"));
    }
}

void PaymentPageState::setUseBalance(bool on) {
    if (on == useBalance() || updating_)
        return;
    recreate(appliedCoupon_, on);
}

QCoro::Task<> PaymentPageState::recreate(QString coupon, bool withBalance) {
    const AliveToken alive = aliveToken();
    if (!orderRecreatable(order_) || !services_.cancelOrder || !services_.createOrder)
        co_return;
    const json previous = order_;
    const QString previousCoupon = appliedCoupon_;
    const bool previousBalance = useBalance();
    const int planId = int(centsField(previous, "plan_id"));
    const QString period = jsonText(previous.value("period", json()));
    updating_ = true;
    publishChanges();
    log(QStringLiteral("重新下单: planId=%1, period=%2, 余额=%3")
            .arg(planId)
            .arg(period, withBalance ? QStringLiteral("true") : QStringLiteral("false")));
    QCoro::Task<json> cancelling = services_.cancelOrder(tradeNo());
    const json cancelled = co_await std::move(cancelling);
    if (!stillAlive(alive))
        co_return;
    if (!cancelled.value("success", false)) {
        updating_ = false;
        publishChanges();
        showSnack(QStringLiteral("error"), failureText(cancelled, "createOrderFailed"));
        co_return;
    }
    QCoro::Task<json> creating = services_.createOrder(planId, period, coupon, withBalance);
    json created = co_await std::move(creating);
    if (!stillAlive(alive))
        co_return;
    bool restored = false;
    if (!created.value("success", false)) {
        showSnack(QStringLiteral("error"), failureText(created, "createOrderFailed"));
        // Keep an order to pay: the one the user had, made again.
        QCoro::Task<json> again = services_.createOrder(planId, period, previousCoupon, previousBalance);
        created = co_await std::move(again);
        if (!stillAlive(alive))
            co_return;
        restored = true;
    }
    if (created.value("success", false)) {
        order_ = created.value("data", json::object());
        appliedCoupon_ = restored ? previousCoupon : coupon;
    } else {
        order_ = json{{"plan_id", planId}, {"period", toStd(period)}};
        appliedCoupon_.clear();
    }
    updating_ = false;
    publishChanges();
    if (orderStatus(order_) == 3)
        co_await finishPaid();
}

void PaymentPageState::pay() {
    payTask();
}

QCoro::Task<> PaymentPageState::payTask() {
    const AliveToken alive = aliveToken();
    if (processing_ || updating_)
        co_return;
    const PaymentAmounts a = amounts();
    if (!selectedMethod_ && a.payable > 0) {
        showSnack(QStringLiteral("error"), msg("paymentSelectMethod"));
        co_return;
    }
    const int method = a.payable == 0 && !selectedMethod_ ? 0 : selectedMethod_.value_or(0);
    log(QStringLiteral("使用支付方式: %1").arg(method));
    processing_ = true;
    publishChanges();
    json result = json{{"success", false}, {"error", appMessages().paymentFailedText().toStdString()}};
    if (services_.checkout) {
        QCoro::Task<json> paying = services_.checkout(tradeNo(), method);
        result = co_await std::move(paying);
    }
    if (!stillAlive(alive))
        co_return;
    if (result.value("success", false)) {
        QCoro::Task<> handling = handleAnswer(result.value("data", json::object()));
        co_await std::move(handling);
    } else
        showSnack(QStringLiteral("error"), failureText(result, "paymentInfoAbnormal"));
    if (!stillAlive(alive))
        co_return;
    processing_ = false;
    publishChanges();
}

QCoro::Task<> PaymentPageState::handleAnswer(json answer) {
    const AliveToken alive = aliveToken();
    // The answer carries the payment address or QR payload: only its kind
    // goes to the log.
    const CheckoutKind kind = classifyCheckout(answer);
    log(QStringLiteral("处理支付结果: kind=%1").arg(int(kind)));
    switch (kind) {
    case CheckoutKind::settled:
        co_await finishPaid();
        co_return;
    case CheckoutKind::paymentUrl: {
        const QString url = checkoutPayload(answer).trimmed();
        if (!isWebAddress(url) || !services_.openUrl || !services_.openUrl(url)) {
            showSnack(QStringLiteral("error"), msg("paymentCannotOpenPage"));
            co_return;
        }
        break;
    }
    case CheckoutKind::qrCode: {
        bool completed = false;
        if (services_.showQrCode) {
            QCoro::Task<bool> showing = services_.showQrCode(checkoutPayload(answer));
            completed = co_await std::move(showing);
        }
        if (!stillAlive(alive) || !completed)
            co_return;
        break;
    }
    case CheckoutKind::unrecognised:
        showSnack(QStringLiteral("error"), msg("paymentInfoAbnormal"));
        co_return;
    case CheckoutKind::failed:
        showSnack(QStringLiteral("error"), msg("paymentBalanceFailed"));
        co_return;
    }
    bool view = false;
    if (services_.paymentTip)
        view = co_await services_.paymentTip();
    if (!stillAlive(alive))
        co_return;
    if (view)
        emit showOrderHistory();
    else
        emit closePage();
}

QCoro::Task<> PaymentPageState::finishPaid() {
    const AliveToken alive = aliveToken();
    if (services_.showPaymentSuccess)
        co_await services_.showPaymentSuccess();
    if (!stillAlive(alive))
        co_return;
    // The activation check runs on after the page has gone.
    if (services_.verifyActivation)
        services_.verifyActivation();
    if (services_.showProxiesPage)
        services_.showProxiesPage();
    emit settled();
}

} // namespace kerravo
