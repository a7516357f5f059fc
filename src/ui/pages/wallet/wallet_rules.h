#pragma once

// The decisions of the wallet and invitation pages, without Qt Quick or the
// panel: amounts typed in yuan read as exact cents, the amount checks, the
// recharge records and their statuses, the payment methods, what a checkout
// answer asks for, the withdrawal methods, the gift-card result and its
// reward rows, and the invite answer's codes and figures.

#include "models/json.h"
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
// Withdrawal: empty, not a number or not above 0, below the minimum (the
// panel's limit when it states one, else 1 yuan), more than available.
AmountCheck checkWithdrawAmount(const QString &text, qint64 availableCents,
                                std::optional<qint64> panelMinimumCents = std::nullopt);
// The withdrawal limit the panel's user configuration states
// ("commission_withdraw_limit" or "withdraw_limit", in yuan), in cents.
std::optional<qint64> panelWithdrawMinimum(const json &config);
inline constexpr qint64 minimumRechargeCents = 100;
inline constexpr qint64 minimumWithdrawCents = 100;

// ---- Recharge records -----------------------------------------------------

// "period" "deposit", or "type" reading 9.
bool isRechargeOrder(const json &order);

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
    static RechargeRecord fromJson(const json &order) { return of(readOrderRecord(order)); }
};

// Status text key and tone ("warning", "success", "muted", "primary").
struct StatusLook {
    QString textKey;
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
    QList<json> records;
    bool truncated = false;
};
RechargeRecords rechargeRecordsOf(const json &ordersPage, int pageSize);

// ---- Payment methods and checkout -----------------------------------------

// A method's "id": an integer, or a text holding one; else 0.
qint64 paymentMethodId(const json &method);
// The icon of a method by its name (wallet, chat, paypal, card, payment).
QString paymentMethodIcon(const QString &name);

// ---- Withdrawal -------------------------------------------------------------

// The ids of the panel's "withdraw_methods" list; nothing when an entry
// cannot be read (the caller falls back to the defaults).
std::optional<QStringList> buildWithdrawMethods(const json &list);
QStringList defaultWithdrawMethods();
QString withdrawMethodLabel(const QString &id);
QString withdrawMethodIcon(const QString &id);
QString withdrawAccountHint(const QString &id);

// ---- Gift cards ---------------------------------------------------------

// The result the dialog shows, from a successful redemption answer.
json giftResultOf(const json &answer);
// "1.50KB", "10.00GB"; from 1024^5 bytes up the plain count with "B".
QString formatRewardBytes(qint64 bytes);
QString describeBlindBoxReward(const json &entry);
// The dialog's rows: {"kind": "traffic" | "blindBox" | "invite", "title",
// "value", "tone", "icon"}.
QVariantList giftRewardRows(const json &result);

// ---- Invitations -------------------------------------------------------

struct InviteCodeRow {
    QString code;
    qint64 pv = 0;
    bool used = false;
};
struct InviteData {
    QList<InviteCodeRow> codes;
    QList<qint64> stats{0, 0, 0, 0, 0};
};
// The invite answer's "data"; the error text when "codes" is not a list of
// objects or a figure is not a number.
struct InviteRead {
    std::optional<InviteData> data;
    QString error;
};
InviteRead readInviteData(const json &data);

struct CommissionRow {
    QString tradeNo;
    qint64 orderCents = 0;
    qint64 earnedCents = 0;
    qint64 createdAt = 0;
};
// The commission answer's records and its total; nothing when "data" is
// absent or not a list.
struct CommissionRead {
    QList<CommissionRow> records;
    qint64 total = 0;
};
std::optional<CommissionRead> readCommissionDetails(const json &answer);

// A panel result map's "success" is exactly true.
bool succeeded(const json &result);
// The result's "error" text, or the fallback.
QString errorOr(const json &result, const QString &fallback);

} // namespace kerravo::wallet
