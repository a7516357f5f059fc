#pragma once

// What the store pages reach outside themselves, as plain hooks: the panel's
// plans and orders (the order service's typed answers), the
// signed-in user's balance, the activation after a payment, the browser, the
// navigation and the family's dialogs. The window application installs
// `StoreServices::onPanel(parts)` over its panel graph in
// `PageServices<StoreServices>`; tests override it. Every hook is one the application fills.

#include "models/json.h"
#include "runtime/clock.h"
#include "runtime/event_bus.h"
#include "runtime/log.h"
#include "runtime/required.h"
#include "services/panel/order_service.h"
#include "services/panel/panel_dialect.h"
#include "services/panel/plan_record.h"
#include "ui/pages/store/payment_rules.h"
#include "ui/pages/store/store_rules.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/page_services.h"
#include "ui/widgets/panel_parts.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace kerravo {

struct StoreServices {
    // Panel: the plan list read, and the panel's answers of the order
    // service (services/panel/order_service.h), each the value or the
    // refusal with the panel's reason when it gave one.
    Required<QCoro::Task<PanelResult<QList<PlanInfo>>>(bool forceRefresh)> fetchPlans;
    Required<void()> clearPlanCache;
    Required<QCoro::Task<PanelResult<OrderRecord>>(int planId, QString period, QString couponCode,
                                                   bool useBalance)>
        createOrder;
    Required<QCoro::Task<PanelResult<OrderPage>>(int pageSize)> fetchOrders;
    Required<QCoro::Task<PanelResult<QList<PaymentMethod>>>()> fetchPaymentMethods;
    Required<QCoro::Task<PanelResult<>>(QString tradeNo)> cancelOrder;
    Required<QCoro::Task<PanelResult<Coupon>>(QString code)> checkCoupon;
    Required<QCoro::Task<PanelResult<Checkout>>(QString tradeNo, int method)> checkout;
    // The panel's dialect as known now (the stored one, else the default).
    Required<PanelType()> panelType;
    // The signed-in user's balance in cents, read now (0 when no user record
    // is known yet).
    Required<qint64()> userBalance;
    // The checks after a payment and the import; one at a time for the
    // whole application (a second call waits for the running one).
    Required<QCoro::Task<store::ActivationOutcome>()> verifyActivation;
    // The orders handed to a payment outside the client (a browser, a phone)
    // that no page has yet seen paid: `awaitPayment` remembers one, and
    // `takeAwaitedPayment` answers whether it was awaited and forgets it.
    Required<void(QString tradeNo)> awaitPayment;
    Required<bool(QString tradeNo)> takeAwaitedPayment;
    // A stored text preference ("plan_store_ui_style").
    Required<std::optional<QString>(QString key)> readString;
    // The system browser; false when it cannot be opened.
    Required<bool(QString url)> openUrl;
    // The main navigation's proxies page, where a bought plan's nodes are:
    // the end of every settled payment.
    Required<void()> switchToProxiesPage;

    // Opens a dialog document of the store (the purchase confirmation, the
    // reminders, the payment tips, the QR code) with its properties and waits
    // for its result (invalid when dismissed): the window's `Dialogs` in the
    // application.
    DialogHook showDialog;
    // A line for the log under the page's tag; empty: the application log.
    LogHook log;

    Clock *clock = nullptr; // null: the process-wide clock
    Clock &clockRef() const { return clock ? *clock : Clock::instance(); }
    EventBus *bus = nullptr; // null: the process-wide bus
    EventBus &busRef() const { return bus ? *bus : EventBus::instance(); }

    // The hooks over a sign-in's panel parts (its shared plans, orders and
    // holder).
    static StoreServices onPanel(PanelParts parts);

    // The store's dialogs through `showDialog`. The purchase confirmation
    // (pages/store/PurchaseConfirmDialog.qml over `summary`) answers
    // {"coupon": the field's trimmed text (empty: none)} or nothing when
    // cancelled.
    QCoro::Task<std::optional<QVariantMap>> confirmPurchase(QVariantMap summary) const;
    // The unpaid-order reminder: true for "View Orders".
    QCoro::Task<bool> unpaidReminder(QString message) const;
    // The payment result dialog after a balance payment (its own state
    // verifies the activation); completes when it is closed.
    QCoro::Task<> showPaymentResult() const;
    QCoro::Task<bool> confirmCancelOrder() const;
    QCoro::Task<> showPaymentSuccess() const;
    // The payment tip after the browser or the QR code: view or closed.
    QCoro::Task<store::PaymentDialogEnd> paymentTip() const;
    // The scan-to-pay dialog: completed (the user says it is paid) or closed.
    QCoro::Task<store::PaymentDialogEnd> showQrCode(QString payload) const;
};

using StorePageServices = PageServices<StoreServices>;

} // namespace kerravo
