#pragma once

// What the wallet, gift-card and invitation pages reach outside themselves,
// as plain functions: the panel's orders, payment and invitation calls, the
// gift-card redemption, the signed-in user's record and its refresh, the
// browser, the clipboard, dialogs and the log. The window application
// installs the set over its panel graph (`WalletServices::onPanel(parts)`)
// in `PageServices<WalletServices>`; tests override it.

#include "models/json.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/required.h"
#include "services/auth/gift_card_answer.h"
#include "services/panel/invite_service.h"
#include "services/panel/order_service.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/page_services.h"
#include "ui/widgets/panel_parts.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

namespace kerravo {

struct WalletServices {
    // The order and invitation services' answers
    // (services/panel/order_service.h, invite_service.h; never throw).
    Required<QCoro::Task<PanelResult<QList<PaymentMethod>>>()> fetchPaymentMethods;
    Required<QCoro::Task<PanelResult<OrderPage>>(int pageSize)> fetchOrders;
    Required<QCoro::Task<PanelResult<OrderRecord>>(qint64 cents)> createDepositOrder;
    Required<QCoro::Task<PanelResult<Checkout>>(QString tradeNo, qint64 method)> checkout;
    Required<QCoro::Task<PanelResult<>>(QString tradeNo)> cancelOrder;
    Required<QCoro::Task<PanelResult<QString>>(qint64 cents)> transferCommission;
    Required<QCoro::Task<PanelResult<QString>>(QString account, qint64 cents, QString method)>
        withdrawCommission;
    Required<QCoro::Task<PanelResult<InviteOverview>>()> fetchInviteCodes;
    Required<QCoro::Task<PanelResult<CommissionPage>>(int current, int pageSize)> fetchCommissionDetails;
    Required<QCoro::Task<PanelResult<>>()> generateInviteCode;
    Required<QCoro::Task<PanelResult<CommissionConfig>>()> fetchUserCommConfig;
    // {"status": "success" | "error", ...}, or nothing without an answer.
    Required<QCoro::Task<std::optional<GiftCardAnswer>>(QString code)> redeemGiftCard;
    // The signed-in user's record (null when none) and its forced refresh
    // (true when a fresh record came).
    Required<json()> userInfo;
    Required<QCoro::Task<bool>()> refreshUserData;
    // Hands an address to the system's browser; false when it cannot.
    Required<bool(QString url)> openUrl;
    Required<void(QString text)> copyText;
    // Opens a dialog document of the module with its properties and waits
    // for its result (invalid when dismissed): the window's `Dialogs` in the
    // application.
    DialogHook showDialog;
    // A line for the log under the page's tag; empty: the application log.
    LogHook log;
    // Null: the process-wide clock.
    Clock *clock = nullptr;

    Clock &clockRef() const { return clock ? *clock : Clock::instance(); }

    // The set over the panel and the sign-in of `parts` (orders, invitations,
    // gift cards, the user record); the browser and the clipboard are the
    // application's.
    static WalletServices onPanel(PanelParts parts);
};

using WalletPageServices = PageServices<WalletServices>;

// A dialog's answer is exactly the boolean true.
bool answeredTrue(const QVariant &answer);

} // namespace kerravo
