#pragma once

// The decisions of the wallet and invitation pages, without Qt Quick or the
// panel: amounts typed in yuan read as exact cents, the amount checks, the
// recharge records and their statuses, the payment methods, what a checkout
// answer asks for, the withdrawal methods, the gift-card result and its
// reward rows, and the invite answer's codes and figures.

#include "l10n/app_messages.h"
#include "models/json.h"
#include "services/panel/invite_service.h"
#include "services/panel/order_record.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace kerravo::wallet {

// ---- Amounts -----------------------------------------------------------------

// A decimal text in yuan ("19.99", "-5", ".5", "1.999") as cents, computed on
// the digits (no floating point) and cut toward zero past the second
// decimal. Nothing for a text that is not a plain decimal number (letters,
// exponents, "NaN", "Infinity", empty) or too large to hold.
std::optional<qint64> yuanToCents(const QString &text);

// What the amount fields keep of a typed text: the part matched at its start
// by digits, one optional point and at most two decimals; empty when it does
// not start with a digit.
QString filterAmountText(const QString &text);

// The amount in yuan with exactly two decimals ("10.00", "0.05").
QString twoDecimals(qint64 cents);
// The currency of the current language before (or after) the amount, whole
// amounts without decimals and others with two ("¥10", "¥12.50").
QString formatCurrency(qint64 cents);
// The same with always two decimals ("¥0.00").
QString formatMoney(qint64 cents);

// Outcome of an amount check: the cents, or the message to show.
struct AmountCheck {
    qint64 cents = 0;
    QString error; // empty: valid
    bool ok() const { return error.isEmpty(); }
};

// Recharge: empty, not a number, not above 0, below the minimum of 1 yuan.
AmountCheck checkRechargeAmount(const QString &text);
// Transfer to the balance: empty, not a number or not above 0, more than
// available.
AmountCheck checkTransferAmount(const QString &text, qint64 availableCents);
// Withdrawal: empty, not a number or not above 0, more than available. No
// minimum: the tips name it and the panel holds to it.
AmountCheck checkWithdrawAmount(const QString &text, qint64 availableCents);
// The withdrawal limit the panel's user configuration states (in yuan), in
// cents: named in the tips.
std::optional<qint64> panelWithdrawMinimum(const CommissionConfig &config);
inline constexpr qint64 minimumRechargeCents = 100;
inline constexpr qint64 minimumWithdrawCents = 100;

// ---- Recharge records -----------------------------------------------------

// "period" "deposit", or "type" reading 9.
bool isRechargeOrder(const OrderRecord &order);

// Amounts are read as the panel's order records read them (`centsOf`,
// services/panel/panel_values.h).

struct RechargeRecord {
    QString tradeNo;
    QString shortTradeNo; // at most 12 characters, else the first 12 and "..."
    qint64 totalCents = 0;
    qint64 bonusCents = 0;
    qint64 creditedCents = 0;
    int status = 0;
    qint64 createdAt = 0;
    bool pending() const { return status == 0; }
    bool hasBonus() const { return bonusCents > 0; }
    static RechargeRecord of(const OrderRecord &order);
};

// Status text and tone ("warning", "success", "muted", "primary").
struct StatusLook {
    MessageGetter text;
    QString tone;
};
StatusLook rechargeStatusLook(int status);

// "yyyy-MM-dd HH:mm" in local time.
QString recordTime(qint64 unixSeconds);
// "yyyy-MM-dd" in local time.
QString recordDate(qint64 unixSeconds);

// The recharges among one page of the panel's orders, and whether that page
// was full (older orders were not looked at).
struct RechargeRecords {
    QList<OrderRecord> records;
    bool truncated = false;
};
RechargeRecords rechargeRecordsOf(const OrderPage &page, int pageSize);

// ---- Payment methods and checkout -----------------------------------------

// The icon of a method by its name (wallet, chat, paypal, card, payment).
QString paymentMethodIcon(const QString &name);

// ---- Withdrawal -------------------------------------------------------------

QStringList defaultWithdrawMethods();
QString withdrawMethodLabel(const QString &id);
QString withdrawMethodIcon(const QString &id);
QString withdrawAccountHint(const QString &id);

// ---- Gift cards ---------------------------------------------------------

// "1.50KB", "10.00GB"; from 1024^5 bytes up the plain count with "B".
QString formatRewardBytes(qint64 bytes);
QString describeBlindBoxReward(const json &entry);
// The dialog's rows of a grant (GiftCardAnswer::grant): {"kind": "traffic" | "blindBox" | "invite", "title",
// "value", "tone", "icon"}.
QVariantList giftRewardRows(const json &result);

} // namespace kerravo::wallet
