/*
 * Converts the panel's order JSON into an OrderRecord and back. readOrderRecord accepts the
 * differing forms panels send and replaces unreadable fields with defaults or none instead of
 * failing; orderJson writes one normalized form that readOrderRecord reads back to an equal
 * record, and orderMap passes that form on as a QVariantMap. A field added to the record therefore
 * has to be handled in both the reader and the writer.
 */
#include "services/panel/order_record.h"

#include "models/json_values.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace kerravo {

namespace {

std::optional<qint64> wholeOf(const json *v) {
    return v ? panelWhole(*v) : std::nullopt;
}

QString textOf(const json *v) {
    return v && !v->is_null() ? jsonText(*v) : QString();
}

// A missing key and an unreadable amount both give 0, so a caller cannot tell them from a real
// zero.
qint64 centsAt(const json &order, const char *key) {
    const json *v = member(order, key);
    return v ? centsOf(*v).value_or(0) : 0;
}

// Tries a number, then a numeric text, then three date formats. A date text without a zone offset,
// such as "2024-01-02 03:04:05", is taken as local time, so its seconds depend on the machine's
// time zone.
std::optional<qint64> secondsOf(const json *v) {
    if (!v || v->is_null())
        return std::nullopt;
    if (v->is_number())
        return wholeOf(v);
    if (!v->is_string())
        return std::nullopt;
    const QString text = jsonText(*v).trimmed();
    bool ok = false;
    // Comes before the date formats, so a text of digits alone counts as seconds: "1700000000"
    // gives 1700000000.
    const qint64 n = text.toLongLong(&ok);
    if (ok)
        return n;
    QDateTime at = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!at.isValid())
        at = QDateTime::fromString(text, Qt::ISODate);
    if (!at.isValid())
        at = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!at.isValid())
        return std::nullopt;
    return at.toSecsSinceEpoch();
}

} // namespace

std::optional<int> panelOrderStatus(const json &value) {
    if (value.is_number()) {
        // Converting a double outside int's range is undefined, so NaN, infinities and anything
        // beyond 1e9 in size are refused first. The cast cuts toward zero: 3.9 becomes 3.
        const double d = value.get<double>();
        if (!std::isfinite(d) || std::abs(d) > 1e9)
            return std::nullopt;
        return static_cast<int>(d);
    }
    if (value.is_string()) {
        bool ok = false;
        const int n = jsonText(value).trimmed().toInt(&ok);
        if (ok)
            return n;
    }
    return std::nullopt;
}

OrderRecord readOrderRecord(const json &order) {
    OrderRecord r;
    if (!order.is_object())
        return r;
    r.tradeNo = textOf(member(order, "trade_no"));
    if (const json *s = member(order, "status"))
        r.status = panelOrderStatus(*s);
    r.type = wholeOf(member(order, "type"));
    r.planId = wholeOf(member(order, "plan_id")).value_or(0);
    if (const json *plan = member(order, "plan"))
        if (const json *name = member(*plan, "name"); name && !name->is_null())
            r.planName = jsonText(*name);
    r.period = textOf(member(order, "period"));
    // The period doubles as the name of the price field inside "plan": with period "month_price"
    // the price is read from plan.month_price. It therefore has to be read after the period.
    if (const json *plan = member(order, "plan"); plan && !r.period.isEmpty())
        r.planPeriodPrice = wholeOf(member(*plan, r.period.toStdString().c_str())).value_or(0);
    r.couponCode = textOf(member(order, "coupon_code")).trimmed();
    r.totalAmount = centsAt(order, "total_amount");
    r.discountAmount = centsAt(order, "discount_amount");
    r.balanceAmount = centsAt(order, "balance_amount");
    r.handlingAmount = centsAt(order, "handling_amount");
    // A null "bounus" counts as missing, so "bonus" still gets its turn; a "bounus" of 0 is a
    // value and stops the search.
    const json *bonus = member(order, "bounus");
    if (!bonus || bonus->is_null())
        bonus = member(order, "bonus");
    if (bonus)
        r.bonusAmount = centsOf(*bonus).value_or(0);
    // Null leaves this unset, which stands for the order's total; a readable 0 is kept as 0.
    if (const json *credited = member(order, "get_amount"); credited && !credited->is_null())
        r.creditedAmount = centsOf(*credited);
    // Two separate facts: that a date was sent, and what it says. An unreadable date has the first
    // without the second, and orderJson has to preserve that.
    const json *created = member(order, "created_at");
    r.hasCreatedAt = created && !created->is_null();
    r.createdAt = secondsOf(created);
    return r;
}

// Leaves out fields that hold their defaults, since readOrderRecord restores those by itself;
// amounts are written as cents under the keys it reads.
json orderJson(const OrderRecord &order) {
    json o = json::object();
    if (!order.tradeNo.isEmpty())
        o["trade_no"] = toStd(order.tradeNo);
    if (order.status)
        o["status"] = *order.status;
    if (order.type)
        o["type"] = *order.type;
    o["plan_id"] = order.planId;
    if (!order.period.isEmpty())
        o["period"] = toStd(order.period);
    // The name and the period's price go back inside "plan", where the reader looks for them. The
    // price needs the period as its key, so without a period it is left out.
    json plan = json::object();
    if (order.planName)
        plan["name"] = toStd(*order.planName);
    if (order.planPeriodPrice != 0 && !order.period.isEmpty())
        plan[toStd(order.period)] = order.planPeriodPrice;
    if (!plan.empty())
        o["plan"] = std::move(plan);
    if (!order.couponCode.isEmpty())
        o["coupon_code"] = toStd(order.couponCode);
    o["total_amount"] = order.totalAmount;
    o["discount_amount"] = order.discountAmount;
    o["balance_amount"] = order.balanceAmount;
    o["handling_amount"] = order.handlingAmount;
    if (order.bonusAmount != 0)
        o["bonus"] = order.bonusAmount;
    if (order.creditedAmount)
        o["get_amount"] = *order.creditedAmount;
    // A date that was sent but not understood is written as a text that fails each format in
    // secondsOf, so reading it back again gives hasCreatedAt without a createdAt.
    if (order.createdAt)
        o["created_at"] = *order.createdAt;
    else if (order.hasCreatedAt)
        o["created_at"] = "unreadable";
    return o;
}

QVariantMap orderMap(const OrderRecord &order) {
    // The replace handler substitutes invalid UTF-8 bytes, where the default handler would throw.
    const std::string text = orderJson(order).dump(-1, ' ', false, json::error_handler_t::replace);
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object().toVariantMap();
}

} // namespace kerravo
