#pragma once

// One order of the panel (an entry of the order list, an order's detail), read
// once from whichever dialect sent it, so the store's history and payment
// page and the wallet's recharge records read every field the same way:
// numbers that come as texts, XBoard's "bounus", a creation date as Unix
// seconds or as a date text.

#include "models/json.h"
#include "services/panel/panel_values.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace kerravo {

// An order's "status" value: a number cut to an integer, a text holding an
// integer; none when absent, null or unreadable (0 pending, 1 opening, 2
// cancelled, 3 done, 4 discounted).
std::optional<int> panelOrderStatus(const json &value);

struct OrderRecord {
    QString tradeNo;                 // "trade_no"; empty without one
    std::optional<int> status;       // "status", as `panelOrderStatus` reads it
    std::optional<qint64> type;      // "type" (9: a deposit)
    qint64 planId = 0;               // "plan_id"
    std::optional<QString> planName; // "plan"."name"; none without one
    QString period;                  // "period" ("month_price", "deposit", ...)
    QString couponCode;              // "coupon_code", trimmed
    // Amounts in cents; 0 when absent or unreadable.
    qint64 totalAmount = 0;
    qint64 discountAmount = 0;
    qint64 balanceAmount = 0;
    qint64 handlingAmount = 0;
    // The price of "period" in the order's "plan" record (what a record
    // without amounts was ordered at).
    qint64 planPeriodPrice = 0;
    // A deposit's bonus ("bounus" first, as XBoard spells it, then "bonus"),
    // and what it credits ("get_amount"; none: the total).
    qint64 bonusAmount = 0;
    std::optional<qint64> creditedAmount;
    // "created_at" is there (not null), and as Unix seconds: an integer, a
    // numeric text or a date text (ISO or "yyyy-MM-dd HH:mm:ss"); none when
    // absent or unreadable.
    bool hasCreatedAt = false;
    std::optional<qint64> createdAt;

    bool operator==(const OrderRecord &) const = default;
};

// A record of any JSON value; no object reads as the empty record.
OrderRecord readOrderRecord(const json &order);
// The record as a panel object that reads back as the same record (what the
// payment page is opened with).
json orderJson(const OrderRecord &order);
// The same object as a map, for QML.
QVariantMap orderMap(const OrderRecord &order);

// One page of the panel's order list: its objects read, in the panel's
// order, and how many entries were no object.
struct OrderPage {
    QList<OrderRecord> orders;
    int skipped = 0;
    int entries() const { return int(orders.size()) + skipped; }
    bool operator==(const OrderPage &) const = default;
};

} // namespace kerravo
