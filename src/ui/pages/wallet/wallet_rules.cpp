/*
 * Turns typed yuan text into whole cents, and cents, order data and gift-card JSON into the values
 * and texts a page shows. The amount checks share one path: readPositive parses through
 * yuanToCents, then the caller adds its own limit. Money stays an integer count of cents
 * throughout, and twoDecimals is the common step back to text. The order functions filter a page
 * down to its recharges and fill in absent fields, while the lookups map a status, name or id to a
 * look with a fallback for unknown input. giftRewardRows builds on the money and byte formatters.
 * The functions keep no state between calls, so they need no order, but the texts follow the
 * language appMessages() serves at the time.
 */
#include "ui/pages/wallet/wallet_rules.h"

#include "l10n/app_messages.h"

#include "l10n/app_messages.h"
#include "l10n/currency_sign.h"
#include "models/json_values.h"
#include "services/panel/invite_service.h"
#include "services/panel/panel_values.h"

#include <QDateTime>
#include <QRegularExpression>

#include <cmath>

namespace kerravo::wallet {

// ---- Amounts -----------------------------------------------------------------

std::optional<qint64> yuanToCents(const QString &input) {
    const QString text = input.trimmed();
    // Both digit groups may be empty so that ".5" and "5." match. The pattern therefore also
    // accepts "", "+" and ".", which the check for two empty groups below has to refuse.
    static const QRegularExpression re(QStringLiteral("^([+-]?)(\\d*)(?:\\.(\\d*))?$"));
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const QString whole = m.captured(2);
    const QString fraction = m.captured(3);
    if (whole.isEmpty() && fraction.isEmpty())
        return std::nullopt;
    // 15 digits of yuan stay far inside qint64 once in cents.
    QString digits = whole;
    // Leading zeros go first so the length limit counts significant digits: "0000000000000000005"
    // is 5 yuan, not a text that is too long. One digit is kept, so "000" becomes "0".
    while (digits.size() > 1 && digits.startsWith(u'0'))
        digits.remove(0, 1);
    if (digits.size() > 15)
        return std::nullopt;
    const qint64 yuan = digits.isEmpty() ? 0 : digits.toLongLong();
    // Padding before cutting gives exactly two digits: "5" becomes "500" and then "50", "999"
    // becomes "99", and an empty fraction becomes "00".
    const QString cents = (fraction + QStringLiteral("00")).left(2);
    const qint64 value = yuan * 100 + cents.toLongLong();
    // The sign is applied after the cut, which is what makes it go toward zero: "-1.999" gives
    // -199, not -200.
    return m.captured(1) == u"-" ? -value : value;
}

QString filterAmountText(const QString &text) {
    // There is no end anchor, so the tail is dropped instead of failing the match: "12.345" keeps
    // "12.34" and "12a" keeps "12". A trailing point stays, as in "12.", so a user can go on to
    // type the decimals. ".5" and " 5" give an empty text.
    static const QRegularExpression re(QStringLiteral("^\\d+\\.?\\d{0,2}"));
    const QRegularExpressionMatch m = re.match(text);
    return m.hasMatch() ? m.captured(0) : QString();
}

QString twoDecimals(qint64 cents) {
    // Division and remainder work on the magnitude because -5 / 100 is 0 and would lose the sign.
    // With it, -5 cents reads "-0.05".
    const qint64 a = cents < 0 ? -cents : cents;
    return QStringLiteral("%1%2.%3")
        .arg(cents < 0 ? QStringLiteral("-") : QString())
        .arg(a / 100)
        .arg(a % 100, 2, 10, QLatin1Char('0'));
}

QString formatCurrency(qint64 cents) {
    // Negative whole amounts take this branch too, since the remainder of -500 by 100 is 0.
    if (cents % 100 == 0)
        return yuanAmount(QString::number(cents / 100));
    return yuanAmount(twoDecimals(cents));
}

QString formatMoney(qint64 cents) {
    return yuanAmount(twoDecimals(cents));
}

namespace {

// Empty text, then not a number or not above zero.
AmountCheck readPositive(const QString &text, const QString &emptyMessage, const QString &invalidMessage) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return {0, emptyMessage};
    const std::optional<qint64> cents = yuanToCents(trimmed);
    // The test is on the cents after the cut, so "0.004" becomes 0 and is refused as invalid.
    if (!cents || *cents <= 0)
        return {0, invalidMessage};
    return {*cents, {}};
}

} // namespace

AmountCheck checkRechargeAmount(const QString &text) {
    const AppMessages &m = appMessages();
    AmountCheck check = readPositive(text, m.walletEnterAmount(), m.walletInvalidAmount());
    // A limit failure sets the error but leaves the parsed cents in place, so callers must test
    // ok() and not whether cents is zero. Exactly 100 cents passes.
    if (check.ok() && check.cents < minimumRechargeCents)
        check.error = m.walletMinAmount();
    return check;
}

AmountCheck checkTransferAmount(const QString &text, qint64 availableCents) {
    const AppMessages &m = appMessages();
    AmountCheck check = readPositive(text, m.transferEnterAmount(), m.withdrawInvalidAmount());
    // The whole available amount may be transferred; one cent more is refused.
    if (check.ok() && check.cents > availableCents)
        check.error = m.withdrawInsufficientBalance();
    return check;
}

AmountCheck checkWithdrawAmount(const QString &text, qint64 availableCents) {
    const AppMessages &m = appMessages();
    AmountCheck check = readPositive(text, m.withdrawEnterAmount(), m.withdrawInvalidAmount());
    // The tips name the minimum; the panel holds to it, not this form.
    if (check.ok() && check.cents > availableCents)
        check.error = m.withdrawInsufficientBalance();
    return check;
}

std::optional<qint64> panelWithdrawMinimum(const CommissionConfig &config) {
    if (!config.withdrawLimit)
        return std::nullopt;
    // Text that does not parse and a negative limit both count as no limit stated, while a limit
    // of 0 is returned as 0.
    if (const std::optional<qint64> cents = yuanToCents(*config.withdrawLimit); cents && *cents >= 0)
        return cents;
    return std::nullopt;
}

// ---- Recharge records -----------------------------------------------------

bool isRechargeOrder(const OrderRecord &record) {
    return record.period == u"deposit" || record.type == 9;
}

RechargeRecord RechargeRecord::of(const OrderRecord &order) {
    RechargeRecord r;
    r.tradeNo = order.tradeNo;
    r.shortTradeNo = r.tradeNo.size() > 12 ? r.tradeNo.left(12) + QStringLiteral("...") : r.tradeNo;
    r.totalCents = order.totalAmount;
    r.bonusCents = order.bonusAmount;
    // Without a credited amount the order total stands in for it, and the bonus is not added.
    r.creditedCents = order.creditedAmount.value_or(r.totalCents);
    // An order without a status reads as 0, so pending() is true for it.
    r.status = order.status.value_or(0);
    r.createdAt = order.createdAt.value_or(0);
    return r;
}

StatusLook rechargeStatusLook(int status) {
    switch (status) {
    case 0:
        // The look carries a getter instead of a finished text, so the wording is fetched when the
        // caller invokes it.
        return {&AppMessageGetters::walletStatusPending, QStringLiteral("warning")};
    case 1:
        return {&AppMessageGetters::walletStatusPaid, QStringLiteral("success")};
    case 2:
        return {&AppMessageGetters::walletStatusCancelled, QStringLiteral("muted")};
    case 3:
        return {&AppMessageGetters::walletStatusCompleted, QStringLiteral("primary")};
    default:
        return {&AppMessageGetters::walletStatusUnknown, QStringLiteral("muted")};
    }
}

QString recordTime(qint64 unixSeconds) {
    const QDateTime t = QDateTime::fromSecsSinceEpoch(unixSeconds);
    return QStringLiteral("%1-%2").arg(t.date().year()).arg(t.toString(QStringLiteral("MM-dd HH:mm")));
}

QString recordDate(qint64 unixSeconds) {
    return QDateTime::fromSecsSinceEpoch(unixSeconds).toString(QStringLiteral("yyyy-MM-dd"));
}

RechargeRecords rechargeRecordsOf(const OrderPage &page, int pageSize) {
    RechargeRecords out;
    for (const OrderRecord &order : page.orders)
        if (isRechargeOrder(order))
            out.records << order;
    // The page's own entry count is compared, not the number of recharges kept: 50 orders holding
    // 3 recharges still mark a page of 50 as truncated. A last page that happens to be exactly
    // full is marked as well.
    out.truncated = page.entries() >= pageSize;
    return out;
}

// ---- Payment methods and checkout -----------------------------------------

QString paymentMethodIcon(const QString &name) {
    // The tests run in order and the first hit wins, so a name holding both "alipay" and "card"
    // gets the wallet icon.
    const QString lower = name.toLower();
    if (lower.contains(u"alipay") || name.contains(QStringLiteral("支付宝")))
        return QStringLiteral("wallet");
    if (lower.contains(u"wechat") || name.contains(QStringLiteral("微信")))
        return QStringLiteral("chat");
    if (lower.contains(u"paypal"))
        return QStringLiteral("account_balance");
    if (lower.contains(u"stripe") || lower.contains(u"card"))
        return QStringLiteral("credit_card");
    return QStringLiteral("payment");
}

// ---- Withdrawal -------------------------------------------------------------

QStringList defaultWithdrawMethods() {
    return {QStringLiteral("alipay"), QStringLiteral("wechat"), QStringLiteral("bank")};
}

QString withdrawMethodLabel(const QString &id) {
    const AppMessages &m = appMessages();
    const QString lower = id.toLower();
    if (lower == u"alipay")
        return m.withdrawMethodAlipay();
    if (lower == u"wechat" || lower == u"wxpay")
        return m.withdrawMethodWechat();
    if (lower == u"bank" || lower == u"bankcard")
        return m.withdrawMethodBank();
    if (lower == u"usdt")
        return QStringLiteral("USDT");
    if (lower == u"paypal")
        return QStringLiteral("PayPal");
    // An unknown id is shown as it came, in its original case.
    return id;
}

QString withdrawMethodIcon(const QString &id) {
    const QString lower = id.toLower();
    if (lower == u"alipay")
        return QStringLiteral("wallet");
    if (lower == u"wechat" || lower == u"wxpay")
        return QStringLiteral("chat");
    if (lower == u"bank" || lower == u"bankcard")
        return QStringLiteral("credit_card");
    if (lower == u"usdt")
        return QStringLiteral("attach_money");
    if (lower == u"paypal")
        return QStringLiteral("account_balance");
    return QStringLiteral("payment");
}

// The ids in defaultWithdrawMethods have their own hint; any other id gets the general account
// prompt.
QString withdrawAccountHint(const QString &id) {
    const AppMessages &m = appMessages();
    if (id == u"alipay")
        return m.withdrawAlipayHint();
    if (id == u"wechat")
        return m.withdrawWechatHint();
    if (id == u"bank")
        return m.withdrawBankHint();
    return m.withdrawEnterAccount();
}

// ---- Gift cards ---------------------------------------------------------

QString formatRewardBytes(qint64 bytes) {
    // Negative counts must stop here, because the unsigned cast below would turn them into huge
    // values.
    if (bytes <= 0)
        return QStringLiteral("0B");
    int bits = 0;
    // Counts the significant bits, since each unit spans ten of them. 1023 has 10 bits and gives
    // unit 0; 1024 has 11 and gives unit 1. Integer steps keep the boundaries exact where a
    // floating-point logarithm could round across one.
    for (quint64 v = quint64(bytes); v; v >>= 1)
        ++bits;
    const int unit = (bits - 1) / 10;
    // 1024^5 has 51 bits and gives unit 5, one past the end of the names table.
    if (unit >= 5)
        return QString::number(bytes) + QStringLiteral("B");
    static const char *names[] = {"B", "KB", "MB", "GB", "TB"};
    const double value = double(bytes) / std::pow(1024.0, unit);
    // Rounding happens after the unit is chosen, so 1048575 bytes reads "1024.00KB", not "1.00MB".
    return QString::number(value, 'f', 2) + QLatin1String(names[unit]);
}

namespace {

qint64 readInt(const json &object, const char *key) {
    const json *v = member(object, key);
    // A missing member reads as 0, which the callers' "> 0" tests treat the same as a reward of
    // nothing.
    return v ? truncatedInt(*v) : 0;
}

} // namespace

QString describeBlindBoxReward(const json &entry) {
    const AppMessages &m = appMessages();
    QStringList parts;
    if (const qint64 balance = readInt(entry, "balance"); balance > 0) {
        // The days are worded as the validity of the balance, so an entry with days but no balance
        // adds no part for them.
        if (const qint64 days = readInt(entry, "expire_days"); days > 0)
            parts << m.rewardBalanceValidItem(formatMoney(balance), days);
        else
            parts << m.rewardBalanceItem(formatMoney(balance));
    }
    if (const qint64 bytes = readInt(entry, "transfer_enable"); bytes > 0)
        parts << m.rewardTrafficItem(formatRewardBytes(bytes));
    if (const qint64 devices = readInt(entry, "device_limit"); devices > 0)
        parts << m.rewardDevicesItem(devices);
    // With no positive reward the result is empty, and giftRewardRows then leaves the row out.
    return parts.join(m.rewardItemSeparator());
}

QVariantList giftRewardRows(const json &result) {
    const AppMessages &m = appMessages();
    QVariantList rows;
    auto row = [&rows](const char *kind, const QString &title, const QString &value, const char *tone,
                       const char *icon) {
        rows << QVariantMap{{QStringLiteral("kind"), QLatin1String(kind)},
                            {QStringLiteral("title"), title},
                            {QStringLiteral("value"), value},
                            {QStringLiteral("tone"), QLatin1String(tone)},
                            {QStringLiteral("icon"), QLatin1String(icon)}};
    };
    if (const json *rewards = member(result, "rewards")) {
        const qint64 traffic = readInt(*rewards, "transfer_enable");
        const json *box = member(*rewards, "random_rewards");
        const QString boxTitle = QStringLiteral("🎁 ") + m.blindBoxSuccess();
        if (box && box->is_array() && !box->empty()) {
            const json *found = nullptr;
            // The entry that was drawn is found by its traffic: the first one whose bytes equal
            // the traffic granted. An entry without a numeric "transfer_enable" counts as 0, so
            // with no traffic granted, a balance-only entry such as {"balance": 500} can match and
            // reads as its money amount. Among entries with equal traffic the first is taken.
            for (const json &entry : *box) {
                const json *t = member(entry, "transfer_enable");
                const qint64 bytes = t && t->is_number() ? truncatedInt(*t) : 0;
                if (entry.is_object() && bytes == traffic) {
                    found = &entry;
                    break;
                }
            }
            if (found) {
                if (const QString text = describeBlindBoxReward(*found); !text.isEmpty())
                    row("blindBox", boxTitle, m.rewardGotLine(text), "warning", "redeem");
            } else if (traffic > 0) {
                // No entry matched, yet traffic was granted, so the row names that traffic alone.
                row("blindBox", boxTitle, m.rewardGotLine(m.rewardTrafficItem(formatRewardBytes(traffic))),
                    "warning", "redeem");
            }
        } else if (traffic > 0) {
            row("traffic", m.trafficReward(), formatRewardBytes(traffic), "primary", "data_usage");
        }
        // What a plain card credits besides traffic: the user sees what came.
        if (!box || !box->is_array() || box->empty()) {
            if (const qint64 balance = readInt(*rewards, "balance"); balance > 0)
                row("balance", m.rewardBalance(), formatMoney(balance), "success", "wallet");
            if (const qint64 days = readInt(*rewards, "expire_days"); days > 0)
                row("planDays", m.rewardPlanDays(), m.rewardPlanDaysValue(days), "info", "schedule");
            if (const qint64 devices = readInt(*rewards, "device_limit"); devices > 0)
                row("devices", m.rewardDeviceLimit(), QStringLiteral("+%1").arg(devices), "info", "devices");
        }
    }
    // Read from the result itself, beside "rewards", so this row can appear even when there are no
    // rewards.
    if (const json *invite = member(result, "invite_rewards"); invite && !invite->is_null())
        row("invite", m.inviteCodeManage(), jsonText(*invite), "purple", "redeem");
    return rows;
}

} // namespace kerravo::wallet
