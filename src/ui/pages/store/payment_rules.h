#pragma once

// The payment page's rules: the amounts as the panel states them, the
// payment methods' looks and fees, and how its dialogs ended.

#include "models/json.h"
#include "services/panel/order_record.h"
#include "services/panel/order_service.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace kerravo::store {

// ---- Payment ---------------------------------------------------------------

// A number cut to cents; a text holding an integer; else 0.
qint64 centsField(const json &object, const char *key);

// What the panel's order record says the user pays.
struct PaymentAmounts {
    qint64 orderAmount = 0; // before the coupon and the balance
    qint64 discount = 0;    // the coupon the panel applied
    qint64 balanceUsed = 0; // the balance the panel took at creation
    qint64 fee = 0;         // the handling fee the panel adds at checkout
    qint64 payable = 0;     // what the checkout charges
};
// The fee a method adds to `total` at checkout (percent rounded to the cent
// plus the fixed part); 0 for a total of 0.
qint64 handlingFee(const PaymentMethod &method, qint64 total);
// What the panel's coupon (type 1: value cents off; 2: value percent off,
// rounded to the cent) takes from `amount`, never more.
qint64 couponDiscount(const Coupon &coupon, qint64 amount);
// `method` may be null (no method chosen). A fee an earlier checkout left on
// the order ("handling_amount") is not charged: the checkout replaces it.
PaymentAmounts paymentAmounts(const OrderRecord &order, const PaymentMethod *method);

bool isBalanceMethod(const QString &name);
QString methodTone(const QString &name);
QString methodIcon(const QString &name);
// The fee percent as the panel wrote it; empty when not above 0.
QString methodFeeText(const PaymentMethod &method);
// A plan order the page may re-create with a coupon or the balance.
bool orderRecreatable(const OrderRecord &order);
bool orderPaid(const OrderRecord &order);

// How a payment dialog (the QR code, the tip after the browser) ended: closed
// by the user, "Payment Completed", or "View" the orders. The panel is never
// asked about the order meanwhile: the user says when it is paid.
enum class PaymentDialogEnd { closed, completed, view };
// The dialog's result: "completed", "view"; anything else is closed.
PaymentDialogEnd paymentDialogEnd(const QVariant &result);

} // namespace kerravo::store
