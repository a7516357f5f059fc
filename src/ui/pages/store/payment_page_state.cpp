#include "ui/pages/store/payment_page_state.h"

#include "l10n/app_messages.h"
#include "models/json_values.h"
#include "services/panel/checkout.h"
#include "ui/widgets/web_address.h"

#include <stdexcept>

namespace kerravo {

using namespace store;

namespace {

template <typename T> QString failureText(const PanelResult<T> &result, MessageGetter fallback) {
    return result.errorOr(textOf(fallback));
}

// The methods the panel lists, or its failure raised with the text to show.
QCoro::Task<QList<PaymentMethod>>
fetchMethodList(std::function<QCoro::Task<PanelResult<QList<PaymentMethod>>>()> fetchPaymentMethods) {
    PanelResult<QList<PaymentMethod>> result = co_await fetchPaymentMethods();
    if (!result)
        throw std::runtime_error(toStd(failureText(result, &AppMessages::paymentLoadFailed)));
    co_return std::move(result.value());
}

} // namespace

PaymentPageState::PaymentPageState(QObject *parent)
    : PageState(parent), services_(StorePageServices::current()) {}

PaymentPageState::~PaymentPageState() = default;

void PaymentPageState::setOrder(const QVariantMap &order) {
    record_ = readOrderRecord(fromVariantMap(order));
    // The code the order was made with, when its opener made it.
    orderCoupon_ = record_.couponCode;
    chosenCoupon_ = orderCoupon_;
    chosenCouponRecord_.reset();
    chosenBalance_ = record_.balanceAmount > 0;
    publish();
}

PaymentAmounts PaymentPageState::amountsWithout() const {
    PaymentAmounts a = amounts();
    a.payable -= a.fee;
    a.fee = 0;
    return a;
}

void PaymentPageState::setPlanName(const QString &name) {
    planName_ = name;
    publish();
}

void PaymentPageState::setCouponCode(const QString &code) {
    couponCode_ = code;
    publish();
}

void PaymentPageState::publish() {
    methodsModel_.refresh();
    publishChanges();
}

void PaymentPageState::onSetUp() {
    publish();
    loadMethods();
    nameOrderCoupon();
}

QCoro::Task<> PaymentPageState::nameOrderCoupon() {
    // The order was made with a code in the purchase dialog: the notice names
    // the coupon, as a coupon checked here is named.
    if (orderCoupon_.isEmpty())
        co_return;
    const AliveToken alive = aliveToken();
    const QString code = orderCoupon_;
    QCoro::Task<PanelResult<Coupon>> checking = services_.checkCoupon(code);
    const PanelResult<Coupon> result = co_await std::move(checking);
    if (!stillAlive(alive) || !result || chosenCoupon_ != code || !chosenCouponName_.isEmpty())
        co_return;
    chosenCouponName_ = result->name;
    publish();
}

void PaymentPageState::showSnack(const QString &kind, const QString &text) {
    postSnack(Snack::of(kind, text, 4000));
}

QCoro::Task<> PaymentPageState::loadMethods() {
    const AliveToken alive = aliveToken();
    std::function<QCoro::Task<QList<PaymentMethod>>()> fetch = [fetchPaymentMethods =
                                                                    services_.fetchPaymentMethods] {
        return fetchMethodList(fetchPaymentMethods);
    };
    // The end is published below, once a method is chosen.
    std::function<void()> publishLoad = [this] {
        if (load_.loading)
            publish();
    };
    co_await runPageLoad(this, &load_, fetch, publishLoad);
    if (!stillAlive(alive) || closed())
        co_return;
    if (load_.error) {
        showSnack(QStringLiteral("error"), *load_.error);
    } else {
        // The first method the panel lists that the balance does not leave
        // short; the user changes it with a tap.
        for (const PaymentMethod &m : methods_) {
            if (isBalanceMethod(m.name) && liveBalance() < amounts().payable)
                continue;
            selectedMethod_ = int(m.id);
            break;
        }
        if (!selectedMethod_ && !methods_.isEmpty())
            selectedMethod_ = int(methods_.first().id);
    }
    publish();
}

qint64 PaymentPageState::liveBalance() const {
    return services_.userBalance();
}

const PaymentMethod *PaymentPageState::selectedMethodRecord() const {
    if (!selectedMethod_)
        return nullptr;
    for (const PaymentMethod &m : methods_)
        if (m.id == *selectedMethod_)
            return &m;
    return nullptr;
}

bool PaymentPageState::termsChangeable() const {
    // A coupon the order holds but whose code this page was not told cannot
    // be carried into a new order.
    return orderRecreatable(record_) && !(record_.discountAmount > 0 && orderCoupon_.isEmpty());
}

bool PaymentPageState::termsChanged() const {
    return chosenCoupon_ != orderCoupon_ || chosenBalance_ != (record_.balanceAmount > 0);
}

PaymentAmounts PaymentPageState::amounts() const {
    const PaymentAmounts asOrdered = paymentAmounts(record_, selectedMethodRecord());
    if (!termsChanged())
        return asOrdered;
    // What the panel will charge for the terms chosen on this page; the
    // order is made with them when the user pays.
    PaymentAmounts a;
    a.orderAmount = asOrdered.orderAmount;
    // The order's own coupon keeps the discount the panel gave it.
    if (chosenCoupon_.isEmpty())
        a.discount = 0;
    else if (chosenCoupon_ == orderCoupon_ && !chosenCouponRecord_)
        a.discount = asOrdered.discount;
    else
        a.discount = couponDiscount(chosenCouponRecord_.value_or(Coupon{}), a.orderAmount);
    const qint64 afterCoupon = a.orderAmount - a.discount;
    const qint64 available = std::max(liveBalance(), asOrdered.balanceUsed);
    a.balanceUsed = chosenBalance_ ? std::min(available, afterCoupon) : 0;
    const qint64 total = afterCoupon - a.balanceUsed;
    const PaymentMethod *method = selectedMethodRecord();
    a.fee = method ? handlingFee(*method, total) : 0;
    a.payable = total + a.fee;
    return a;
}

QString PaymentPageState::tradeNo() const {
    return record_.tradeNo;
}

QString PaymentPageState::periodName() const {
    return paymentPeriodName(record_.period);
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
    const qint64 payable = amountsWithout().payable;
    for (const PaymentMethod &m : methods_) {
        const QString &name = m.name;
        const bool balanceMethod = isBalanceMethod(name);
        const bool insufficient = balanceMethod && balance < payable;
        const QString fee = methodFeeText(m);
        out << QVariantMap{
            {QStringLiteral("id"), int(m.id)},
            {QStringLiteral("label"), name.isEmpty() ? appMessages().paymentUnknownMethod() : name},
            {QStringLiteral("icon"), methodIcon(name)},
            {QStringLiteral("tone"), methodTone(name)},
            {QStringLiteral("selected"), selectedMethod_ && m.id == *selectedMethod_},
            {QStringLiteral("insufficient"), insufficient},
            {QStringLiteral("balanceLine"),
             balanceMethod ? appMessages().paymentBalance(moneyText(balance)) : QString()},
            {QStringLiteral("feeLine"), fee.isEmpty() ? QString() : appMessages().paymentHandlingFee(fee)},
            {QStringLiteral("shortfallLine"),
             insufficient ? appMessages().paymentBalanceInsufficient(moneyText(payable - balance))
                          : QString()}};
    }
    return out;
}

QString PaymentPageState::couponNotice() const {
    if (chosenCoupon_.isEmpty() || amounts().discount <= 0)
        return QString();
    return appMessages().paymentCouponApplied(chosenCouponName_.isEmpty() ? chosenCoupon_ : chosenCouponName_,
                                              moneyText(amounts().discount));
}

bool PaymentPageState::showCoupon() const {
    return services_.panelType() != PanelType::xboard && termsChangeable();
}

bool PaymentPageState::showBalance() const {
    return termsChangeable() && (liveBalance() > 0 || record_.balanceAmount > 0);
}

QString PaymentPageState::availableBalanceText() const {
    return appMessages().paymentAvailableBalance(moneyText(liveBalance()));
}

QString PaymentPageState::deductionText() const {
    const qint64 used = amounts().balanceUsed;
    return chosenBalance_ && used > 0 ? appMessages().paymentThisDeduction(moneyText(used)) : QString();
}

QString PaymentPageState::payText() const {
    if (processing_)
        return appMessages().paymentProcessing();
    const PaymentAmounts a = amounts();
    if (a.payable == 0 && a.balanceUsed > 0)
        return appMessages().paymentBalancePay();
    return appMessages().paymentPayNow(moneyText(a.payable));
}

bool PaymentPageState::payEnabled() const {
    // An order lost to a failed remake is made again by Pay.
    if (processing_ || updating_ || load_.loading || (tradeNo().isEmpty() && orderLive_))
        return false;
    return amounts().payable == 0 || selectedMethod_.has_value();
}

void PaymentPageState::selectMethod(int index) {
    if (index < 0 || index >= int(methods_.size()))
        return;
    const PaymentMethod &m = methods_[index];
    if (isBalanceMethod(m.name) && liveBalance() < amountsWithout().payable) {
        showSnack(QStringLiteral("error"), appMessages().paymentBalance(moneyText(liveBalance())));
        return;
    }
    selectedMethod_ = int(m.id);
    publish();
}

void PaymentPageState::applyCoupon() {
    applyCouponTask();
}

QCoro::Task<> PaymentPageState::applyCouponTask() {
    const AliveToken alive = aliveToken();
    const QString code = couponCode_.trimmed();
    if (code.isEmpty() || verifyingCoupon_ || updating_ || processing_)
        co_return;
    if (!termsChangeable()) {
        showSnack(QStringLiteral("error"), appMessages().paymentOrderPaidCouponDisabled());
        co_return;
    }
    verifyingCoupon_ = true;
    publish();
    QCoro::Task<PanelResult<Coupon>> checking = services_.checkCoupon(code);
    const PanelResult<Coupon> result = co_await std::move(checking);
    if (!stillAlive(alive))
        co_return;
    verifyingCoupon_ = false;
    if (!result) {
        publish();
        showSnack(QStringLiteral("error"), failureText(result, &AppMessages::paymentCouponVerifyFailed));
        co_return;
    }
    // The panel's coupon record prices the preview; the order itself is
    // made with the code only when the user pays, so checking coupons or
    // switching the balance leaves no orders behind.
    chosenCouponRecord_ = *result;
    chosenCoupon_ = code;
    chosenCouponName_ = result->name;
    publish();
    showSnack(QStringLiteral("primary"), appMessages().paymentCouponVerifySuccess());
}

void PaymentPageState::setUseBalance(bool on) {
    if (on == chosenBalance_ || updating_ || processing_ || !termsChangeable())
        return;
    chosenBalance_ = on;
    publish();
}

QCoro::Task<bool> PaymentPageState::remake() {
    const AliveToken alive = aliveToken();
    const int planId = int(record_.planId);
    const QString period = record_.period;
    const QString orderCoupon = orderCoupon_;
    const bool orderBalance = record_.balanceAmount > 0;
    updating_ = true;
    publish();
    log(QStringLiteral("重新下单: planId=%1, period=%2, 余额=%3")
            .arg(planId)
            .arg(period, chosenBalance_ ? QStringLiteral("true") : QStringLiteral("false")));
    // The panels hold one unpaid order at a time: the old one goes first.
    if (orderLive_) {
        QCoro::Task<PanelResult<>> cancelling = services_.cancelOrder(tradeNo());
        const PanelResult<> cancelled = co_await std::move(cancelling);
        if (!stillAlive(alive))
            co_return false;
        if (!cancelled) {
            updating_ = false;
            publish();
            showSnack(QStringLiteral("error"), failureText(cancelled, &AppMessages::createOrderFailed));
            co_return false;
        }
        orderLive_ = false;
    }
    QCoro::Task<PanelResult<OrderRecord>> creating =
        services_.createOrder(planId, period, chosenCoupon_, chosenBalance_);
    PanelResult<OrderRecord> created = co_await std::move(creating);
    if (!stillAlive(alive))
        co_return false;
    const bool made = created.ok();
    if (made) {
        adoptOrder(*created, chosenCoupon_);
    } else {
        showSnack(QStringLiteral("error"), failureText(created, &AppMessages::createOrderFailed));
        // The order the user had, made again; when that fails too the page
        // keeps its terms and Pay makes it.
        QCoro::Task<PanelResult<OrderRecord>> again =
            services_.createOrder(planId, period, orderCoupon, orderBalance);
        const PanelResult<OrderRecord> restored = co_await std::move(again);
        if (!stillAlive(alive))
            co_return false;
        if (restored) {
            adoptOrder(*restored, orderCoupon);
            chosenCoupon_ = orderCoupon_;
            chosenBalance_ = record_.balanceAmount > 0;
        }
    }
    updating_ = false;
    publish();
    co_return made;
}

void PaymentPageState::adoptOrder(OrderRecord order, const QString &coupon) {
    record_ = std::move(order);
    orderCoupon_ = coupon;
    // From now on the order's own discount prices its coupon.
    chosenCouponRecord_.reset();
    orderLive_ = true;
}

void PaymentPageState::pay() {
    payTask();
}

QCoro::Task<> PaymentPageState::payTask() {
    const AliveToken alive = aliveToken();
    if (processing_ || updating_)
        co_return;
    if (!selectedMethod_ && amounts().payable > 0) {
        showSnack(QStringLiteral("error"), appMessages().paymentSelectMethod());
        co_return;
    }
    if (termsChanged() || !orderLive_) {
        QCoro::Task<bool> remaking = remake();
        const bool made = co_await std::move(remaking);
        if (!stillAlive(alive) || !made)
            co_return;
        // Settled from the balance when it was made.
        if (orderPaid(record_)) {
            processing_ = true;
            publish();
            co_await finishPaid();
            if (!stillAlive(alive))
                co_return;
            processing_ = false;
            publish();
            co_return;
        }
    }
    const PaymentAmounts a = amounts();
    const int method = a.payable == 0 && !selectedMethod_ ? 0 : selectedMethod_.value_or(0);
    if (!selectedMethod_)
        log(QStringLiteral("XBoard 0元订单，无需选择支付方式"));
    else if (a.payable == 0 && chosenBalance_)
        log(QStringLiteral("余额完全抵扣，使用支付方式%1作为备用").arg(method));
    else
        log(QStringLiteral("使用支付方式: %1").arg(method));
    processing_ = true;
    publish();
    QCoro::Task<PanelResult<Checkout>> paying = services_.checkout(tradeNo(), method);
    const PanelResult<Checkout> result = co_await std::move(paying);
    if (!stillAlive(alive))
        co_return;
    if (result) {
        QCoro::Task<> handling = handleAnswer(*result);
        co_await std::move(handling);
    } else
        showSnack(QStringLiteral("error"), failureText(result, &AppMessages::paymentInfoAbnormal));
    if (!stillAlive(alive))
        co_return;
    processing_ = false;
    publish();
}

QCoro::Task<> PaymentPageState::handleAnswer(Checkout checkout) {
    const AliveToken alive = aliveToken();
    // The answer carries the payment address or QR payload: only its kind
    // goes to the log.
    log(QStringLiteral("处理支付结果: kind=%1").arg(int(checkout.kind)));
    switch (checkout.kind) {
    case CheckoutKind::settled:
        co_await finishPaid();
        co_return;
    case CheckoutKind::paymentUrl: {
        const QString url = checkout.payload.trimmed();
        if (!isOpenableWebUrl(url) || !services_.openUrl(url)) {
            showSnack(QStringLiteral("error"), appMessages().paymentCannotOpenPage());
            co_return;
        }
        awaitOutsidePayment();
        break;
    }
    case CheckoutKind::qrCode: {
        awaitOutsidePayment();
        QCoro::Task<PaymentDialogEnd> showing = services_.showQrCode(checkout.payload);
        const PaymentDialogEnd end = co_await std::move(showing);
        if (!stillAlive(alive))
            co_return;
        if (end != PaymentDialogEnd::completed)
            co_return;
        // The user says it is paid: the account is read again and the plan's
        // subscription imported while the tip is up, as after the balance.
        checkOutsidePayment();
        break;
    }
    case CheckoutKind::unrecognised:
        showSnack(QStringLiteral("error"), appMessages().paymentInfoAbnormal());
        co_return;
    case CheckoutKind::failed:
        showSnack(QStringLiteral("error"), appMessages().paymentBalanceFailed());
        co_return;
    }
    // The result shows in the order history: the tip sends the user there.
    QCoro::Task<PaymentDialogEnd> tip = services_.paymentTip();
    const PaymentDialogEnd end = co_await std::move(tip);
    if (!stillAlive(alive))
        co_return;
    // Back from the browser: the user has paid there, or not yet (then the
    // order history checks again once it shows the order paid).
    if (checkout.kind == CheckoutKind::paymentUrl)
        checkOutsidePayment();
    if (end == PaymentDialogEnd::view)
        emit showOrderHistory();
    else
        emit closePage();
}

QCoro::Task<> PaymentPageState::finishPaid() {
    const AliveToken alive = aliveToken();
    co_await services_.showPaymentSuccess();
    if (!stillAlive(alive))
        co_return;
    log(QStringLiteral("点击完成按钮，关闭对话框"));
    // The activation check runs on after the page has gone.
    services_.verifyActivation();
    services_.switchToProxiesPage();
    emit settled();
}

void PaymentPageState::awaitOutsidePayment() {
    services_.awaitPayment(tradeNo());
}

void PaymentPageState::checkOutsidePayment() {
    // Runs on after the page has gone.
    services_.verifyActivation();
}

void PaymentPageState::log(const QString &line) const {
    logThrough(services_.log, QStringLiteral("[PaymentPage] ") + line);
}

} // namespace kerravo
