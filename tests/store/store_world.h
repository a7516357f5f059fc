/*
 * Stands in for everything the store pages call, so a test can run a purchase without a panel. A
 * test makes a StoreWorld, sets its answer fields, hands the result of services() to a page and
 * then reads the recording fields. Panel calls go straight to lambdas over those fields; dialogs
 * go through the hook of StoreDialogs, which picks a function by document path and packs its
 * result into a QVariant. The lambdas read the fields at call time, so an answer changed between
 * two steps applies to the next call. They hold a pointer to the world, which must stay in place
 * and outlive the services. The functions at the end build QML text for whole windows.
 */
#pragma once

// The store pages' world: a manual clock and services over a fake panel that
// records what the pages send; dialogs answer what the test sets.

#include "l10n/message_lookup.h"
#include "support/manual_clock.h"
#include "support/panel_records.h"
#include "support/quiet_services.h"
#include "support/window_look.h"
#include "ui/pages/store/store_services.h"

#include <QSize>
#include <QStringList>

#include <optional>

namespace kerravo::test {

// The store's dialogs as a test answers them, one function per dialog
// document; `hook()` is the family's dialog hook over them, answering as
// each dialog does (an empty function: dismissed).
struct StoreDialogs {
    std::function<QCoro::Task<std::optional<QVariantMap>>(QVariantMap summary)> confirmPurchase;
    std::function<QCoro::Task<bool>(QString message)> unpaidReminder;
    std::function<QCoro::Task<>()> showPaymentResult;
    std::function<QCoro::Task<bool>()> confirmCancelOrder;
    std::function<QCoro::Task<>()> showPaymentSuccess;
    std::function<QCoro::Task<store::PaymentDialogEnd>()> paymentTip;
    std::function<QCoro::Task<store::PaymentDialogEnd>(QString payload)> showQrCode;

    // Packs a payment dialog's end the way the hook reports it: a word for completed or view, and
    // an invalid QVariant for closed, the same value as a dismissed dialog.
    static QVariant ended(store::PaymentDialogEnd end) {
        switch (end) {
        case store::PaymentDialogEnd::completed:
            return QStringLiteral("completed");
        case store::PaymentDialogEnd::view:
            return QStringLiteral("view");
        case store::PaymentDialogEnd::closed:
            break;
        }
        return {};
    }

    // Static, with its arguments taken by value, so the coroutine frame owns the functions and
    // properties while it is suspended, whatever happens to the hook that started it. A document
    // counts as matched only if its function is set; otherwise it falls through to the invalid
    // QVariant at the end.
    static QCoro::Task<QVariant> answer(StoreDialogs d, QString document, QVariantMap properties) {
        if (document == QLatin1String("pages/store/PurchaseConfirmDialog.qml") && d.confirmPurchase) {
            const std::optional<QVariantMap> chosen = co_await d.confirmPurchase(properties);
            co_return chosen ? QVariant(*chosen) : QVariant();
        }
        if (document == QLatin1String("pages/store/UnpaidOrderDialog.qml") && d.unpaidReminder) {
            const bool view =
                co_await d.unpaidReminder(properties.value(QStringLiteral("message")).toString());
            // A "no" is a valid QVariant holding false, which differs from the invalid one of a
            // dismissed dialog.
            co_return QVariant(view);
        }
        // This dialog has no result, so there is no co_return here: after the await no later path
        // matches and the final invalid QVariant is returned.
        if (document == QLatin1String("pages/store/PaymentResultDialog.qml") && d.showPaymentResult)
            co_await d.showPaymentResult();
        if (document == QLatin1String("pages/store/CancelOrderDialog.qml") && d.confirmCancelOrder) {
            const bool yes = co_await d.confirmCancelOrder();
            co_return QVariant(yes);
        }
        if (document == QLatin1String("pages/store/PaymentSuccessDialog.qml") && d.showPaymentSuccess)
            co_await d.showPaymentSuccess();
        if (document == QLatin1String("pages/store/PaymentTipDialog.qml") && d.paymentTip) {
            const store::PaymentDialogEnd end = co_await d.paymentTip();
            co_return ended(end);
        }
        if (document == QLatin1String("widgets/QrPayDialog.qml") && d.showQrCode) {
            const store::PaymentDialogEnd end =
                co_await d.showQrCode(properties.value(QStringLiteral("payload")).toString());
            co_return ended(end);
        }
        co_return QVariant();
    }

    DialogHook hook() const {
        // Copies the whole struct, so the hook stays usable after the StoreDialogs it came from is
        // gone.
        return [d = *this](QString document, QVariantMap properties) {
            return answer(d, std::move(document), std::move(properties));
        };
    }
};

// QCoro moves from what co_return is given, so the fakes return copies.
struct StoreWorld {
    ManualClock clock;
    // Set: the plan list is refused with this reason (empty: none given).
    std::optional<QString> plansRefusal;
    // Kept as JSON and read anew on each fetch, so a test can edit single keys before a page
    // loads. The plans differ on purpose in their keys: plan 2 has no quarter or year price, plan
    // 3 no price at all.
    json plans = json::parse(R"([
        {"id":1,"name":"Basic","month_price":1000,"quarter_price":2700,"year_price":9600,"transfer_enable":100,
         "device_limit":3,"speed_limit":0,"content":"<p>Fast nodes</p><p>Support</p>"},
        {"id":2,"name":"PRO Max","month_price":2000,"three_year_price":36000,"transfer_enable":500},
        {"id":3,"name":"Nothing to buy"}])");
    QList<PaymentMethod> methods =
        paymentMethods(R"([{"id":1,"name":"余额"},{"id":2,"name":"支付宝","handling_fee_percent":2}])");
    // Set: the methods are refused with this reason.
    std::optional<QString> methodsRefusal;
    qint64 balance = 0;
    PanelType panelType = PanelType::v2board;
    // The next answers of the panel.
    PanelResult<OrderRecord> createAnswer = readOrderRecord(
        json::parse(R"({"trade_no":"T1","status":0,"plan_id":1,"period":"year_price","total_amount":9600})"));
    PanelResult<Checkout> checkoutAnswer = Checkout{CheckoutKind::settled, {}};
    PanelResult<Coupon> couponAnswer = Coupon{QStringLiteral("Welcome"), 0, 500};
    PanelResult<OrderPage> ordersAnswer = OrderPage{};
    PanelResult<> cancelAnswer = PanelDone{};
    // What the pages sent.
    struct Created {
        // The arguments of one createOrder call, noted before the answer is given, so refused
        // orders are listed too.
        int planId;
        QString period, coupon;
        bool useBalance;
    };
    QList<Created> created;
    QStringList cancelled, couponsChecked, opened;
    QList<std::pair<QString, int>> checkouts;
    int activations = 0;
    int proxiesShown = 0;
    // The panel's order status answers, one per check (the last repeats).
    // Dialog answers.
    std::optional<QVariantMap> confirmAnswer = QVariantMap{{"coupon", ""}};
    // The summaries given to the purchase confirmation, which is recorded here and not in
    // `dialogs`.
    QList<QVariantMap> confirmSummaries;
    bool reminderAnswer = false, cancelConfirm = true;
    store::PaymentDialogEnd tipAnswer = store::PaymentDialogEnd::closed,
                            qrAnswer = store::PaymentDialogEnd::closed;
    // The other dialogs in the order they opened, some with their argument after a colon: a QR
    // dialog with payload "abc" adds "qr:abc".
    QStringList dialogs;
    bool openUrlWorks = true;
    store::ActivationOutcome activationOutcome = store::ActivationOutcome::activated;

    // Each call builds a new set of services over the same fields, so several sets share one
    // record. The coroutine lambdas await nothing, and QCoro starts a task at once, so each
    // finishes within its call. A co_await added to one would make it read `this` from the lambda
    // object after resuming, which must then still exist.
    StoreServices services() {
        StoreServices s = quiet<StoreServices>();
        s.userBalance = [this] { return balance; };
        // The StoreDialogs is a temporary that ends with this statement; the hook works on its own
        // copy.
        s.showDialog = dialogAnswers().hook();
        s.clock = &clock;
        s.fetchPlans = [this](bool) -> QCoro::Task<PanelResult<QList<PlanInfo>>> {
            // Tests whether a reason is set, not whether it has text: an empty string still
            // refuses, and the plans are then not read.
            if (plansRefusal)
                co_return PanelRefusal{*plansRefusal};
            QList<PlanInfo> copy = readPlans(plans);
            co_return copy;
        };
        s.createOrder = [this](int planId, QString period, QString coupon,
                               bool useBalance) -> QCoro::Task<PanelResult<OrderRecord>> {
            created << Created{planId, period, coupon, useBalance};
            PanelResult<OrderRecord> copy = createAnswer;
            co_return copy;
        };
        s.fetchOrders = [this](int) -> QCoro::Task<PanelResult<OrderPage>> {
            PanelResult<OrderPage> copy = ordersAnswer;
            co_return copy;
        };
        s.fetchPaymentMethods = [this]() -> QCoro::Task<PanelResult<QList<PaymentMethod>>> {
            // One branch has to name the PanelResult type, since a refusal and a list share no
            // common type; `methods` then converts to it.
            PanelResult<QList<PaymentMethod>> copy =
                methodsRefusal ? PanelResult<QList<PaymentMethod>>(PanelRefusal{*methodsRefusal}) : methods;
            co_return copy;
        };
        s.cancelOrder = [this](QString trade) -> QCoro::Task<PanelResult<>> {
            cancelled << trade;
            PanelResult<> copy = cancelAnswer;
            co_return copy;
        };
        s.checkCoupon = [this](QString code) -> QCoro::Task<PanelResult<Coupon>> {
            couponsChecked << code;
            PanelResult<Coupon> copy = couponAnswer;
            co_return copy;
        };
        s.checkout = [this](QString trade, int method) -> QCoro::Task<PanelResult<Checkout>> {
            checkouts << std::pair{trade, method};
            PanelResult<Checkout> copy = checkoutAnswer;
            co_return copy;
        };
        s.panelType = [this] { return panelType; };
        s.verifyActivation = [this]() -> QCoro::Task<store::ActivationOutcome> {
            ++activations;
            const store::ActivationOutcome copy = activationOutcome;
            co_return copy;
        };
        // Gives the same text whichever key is asked for.
        s.readString = [](QString) -> std::optional<QString> { return QStringLiteral("classic"); };
        s.openUrl = [this](QString url) {
            // Recorded even when openUrlWorks is false, so a test can see the failed attempt.
            opened << url;
            return openUrlWorks;
        };
        s.switchToProxiesPage = [this] { ++proxiesShown; };
        return s;
    }

    // The dialogs answer what the test sets and are recorded.
    StoreDialogs dialogAnswers() {
        // Sets all seven functions, so each document the hook knows gets an answer. Each lambda
        // records first and answers after.
        StoreDialogs s;
        s.confirmPurchase = [this](QVariantMap summary) -> QCoro::Task<std::optional<QVariantMap>> {
            confirmSummaries << summary;
            const std::optional<QVariantMap> copy = confirmAnswer;
            co_return copy;
        };
        s.unpaidReminder = [this](QString message) -> QCoro::Task<bool> {
            dialogs << QStringLiteral("reminder:") + message;
            co_return reminderAnswer;
        };
        s.showPaymentResult = [this]() -> QCoro::Task<> {
            dialogs << QStringLiteral("result");
            co_return;
        };
        s.confirmCancelOrder = [this]() -> QCoro::Task<bool> {
            dialogs << QStringLiteral("cancel");
            co_return cancelConfirm;
        };
        s.showPaymentSuccess = [this]() -> QCoro::Task<> {
            dialogs << QStringLiteral("success");
            co_return;
        };
        s.paymentTip = [this]() -> QCoro::Task<store::PaymentDialogEnd> {
            dialogs << QStringLiteral("tip");
            const store::PaymentDialogEnd copy = tipAnswer;
            co_return copy;
        };
        s.showQrCode = [this](QString payload) -> QCoro::Task<store::PaymentDialogEnd> {
            dialogs << QStringLiteral("qr:") + payload;
            const store::PaymentDialogEnd copy = qrAnswer;
            co_return copy;
        };
        return s;
    }

    StoreWorld() { MessageLookup().load(QStringLiteral("en")); }
};

// An application window like the running one whose stack shows `page`
// (pushed with `properties`, a QML object text) and, when `dialog` is set,
// that dialog opened over it with `dialogProperties`.
inline QByteArray storeDocument(const QString &page, QSize size,
                                const QString &properties = QStringLiteral("{}"), const QString &dialog = {},
                                const QString &dialogProperties = QStringLiteral("{}")) {
    // The two numbers fill %1 and %2; the last arg() then fills %3 to %7 in one pass, so a percent
    // sign followed by a digit inside `properties` is not replaced again. The page is pushed
    // before the dialog opens. With an empty `dialog` the length test is false and nothing opens,
    // but `dialogProperties` still has to be a valid expression, as it stands in the text either
    // way.
    return QStringLiteral(
               "import QtQuick\nimport QtQuick.Controls\nimport QtQuick.Controls.Material\n"
               "import Kerravo.Ui\n"
               "ApplicationWindow { width: %1; height: %2; visible: true; color: Theme.surface; %7"
               "StackView { id: stack; objectName: \"stack\"; anchors.fill: parent } DialogHost {} "
               "Component.onCompleted: { stack.push(\"qrc:/Kerravo/Ui/%3\", %4); "
               "if (\"%5\".length > 0) Dialogs.open(\"%5\", %6) } }")
        .arg(size.width())
        .arg(size.height())
        .arg(page, properties, dialog, dialogProperties, QLatin1String(shellWindowLook))
        .toUtf8();
}

// An object text in the form storeDocument() takes as `properties`. Its amounts fit plan 1 of
// StoreWorld: the year price 9600 less the discount 500 gives the total 9100, with nothing paid
// from the balance.
inline const char *pendingOrderQml() {
    return "{ title: \"Basic\", planName: \"Basic\", order: { trade_no: \"2026121619000012345678\", status: "
           "0, "
           "plan_id: 1, period: \"year_price\", total_amount: 9100, discount_amount: 500, balance_amount: 0 "
           "} }";
}

} // namespace kerravo::test
