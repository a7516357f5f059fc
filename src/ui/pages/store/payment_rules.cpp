/*
 * Turns an order record and the chosen payment method into the amounts to show and charge, all in
 * cents, and picks a method's look from its name. paymentAmounts() rebuilds the price before
 * deductions and asks handlingFee() for the fee on what is left to pay. The functions keep no
 * state, so they can be called in any order.
 */
#include "ui/pages/store/payment_rules.h"

#include "l10n/app_messages.h"
#include "models/json_values.h"
#include "ui/pages/store/order_rules.h"
#include "ui/pages/store/store_rules.h"

namespace kerravo::store {

namespace {} // namespace

qint64 centsField(const json &object, const char *key) {
    const json *v = member(object, key);
    return v ? panelWhole(*v).value_or(0) : 0;
}

qint64 handlingFee(const PaymentMethod &method, qint64 total) {
    if (total <= 0)
        return 0;
    // Adding 0.5 before floor rounds half a cent up: 999 at 2.5 percent gives 24.975, so 25, and a
    // fixed part of 30 makes 55.
    return static_cast<qint64>(std::floor(total * method.feePercent / 100.0 + 0.5)) + method.feeFixed;
}

qint64 couponDiscount(const Coupon &coupon, qint64 amount) {
    if (amount <= 0)
        return 0;
    // Adding 50 before dividing by 100 rounds to the cent: 15 percent of 999 is (14985 + 50) / 100
    // = 150. A percentage above 100 counts as 100.
    const qint64 off =
        coupon.type == 2 ? (amount * std::min<qint64>(coupon.value, 100) + 50) / 100 : coupon.value;
    return std::clamp<qint64>(off, 0, amount);
}

PaymentAmounts paymentAmounts(const OrderRecord &order, const PaymentMethod *method) {
    PaymentAmounts a;
    // The panels keep the fee of the last checkout beside the total
    // ("handling_amount") and replace it at the next one: only the method
    // chosen now adds its fee.
    const qint64 total = std::max<qint64>(0, order.totalAmount);
    a.discount = std::max<qint64>(0, order.discountAmount);
    a.balanceUsed = std::max<qint64>(0, order.balanceAmount);
    // The total already has the coupon and the balance taken off, so they are added back: 700 +
    // 200 + 100 gives 1000. A 2 percent fee is taken on the 700 alone and makes 714 payable.
    a.orderAmount = total + a.discount + a.balanceUsed;
    if (a.orderAmount <= 0)
        a.orderAmount = order.planPeriodPrice;
    a.fee = method ? handlingFee(*method, total) : 0;
    a.payable = total + a.fee;
    return a;
}

bool isBalanceMethod(const QString &name) {
    return name.contains(QStringLiteral("余额")) || name.toLower().contains(QLatin1String("balance"));
}

QString methodTone(const QString &name) {
    // Tested first, so a name holding both a balance word and a brand gets the balance tone.
    if (isBalanceMethod(name))
        return QStringLiteral("primary");
    if (name.contains(QStringLiteral("支付宝")) || name.contains(QLatin1String("Alipay")))
        return QStringLiteral("alipay");
    if (name.contains(QStringLiteral("微信")) || name.contains(QLatin1String("WeChat")))
        return QStringLiteral("wechat");
    if (name.contains(QStringLiteral("银行")) || name.contains(QLatin1String("Bank")))
        return QStringLiteral("bank");
    if (name.contains(QLatin1String("PayPal")))
        return QStringLiteral("paypal");
    return QStringLiteral("purple");
}

QString methodIcon(const QString &name) {
    if (isBalanceMethod(name))
        return QStringLiteral("wallet");
    if (name.contains(QStringLiteral("微信")) || name.contains(QLatin1String("WeChat")))
        return QStringLiteral("chat");
    if (name.contains(QStringLiteral("银行")) || name.contains(QLatin1String("Bank")))
        return QStringLiteral("account_balance");
    return QStringLiteral("payment");
}

QString methodFeeText(const PaymentMethod &method) {
    return method.feePercent > 0 ? method.feePercentText : QString();
}

bool orderRecreatable(const OrderRecord &order) {
    // A traffic reset is made again like a plan order (its plan and
    // "reset_price"), so the balance can pay it too.
    return order.planId > 0 && order.period.endsWith(QLatin1String("_price")) && !orderPaid(order);
}

PaymentDialogEnd paymentDialogEnd(const QVariant &result) {
    // Only a real string is read; a result of another type is not converted and counts as closed.
    const QString text = result.typeId() == QMetaType::QString ? result.toString() : QString();
    if (text == QLatin1String("completed"))
        return PaymentDialogEnd::completed;
    if (text == QLatin1String("view"))
        return PaymentDialogEnd::view;
    return PaymentDialogEnd::closed;
}

// A missing status counts as unpaid, any status other than 0 as paid.
bool orderPaid(const OrderRecord &order) {
    return order.status && *order.status != 0;
}

} // namespace kerravo::store
