#include "ui/pages/store/order_rules.h"

#include "l10n/message_lookup.h"
#include "models/json_values.h"
#include "ui/pages/store/plan_rules.h"
#include "ui/pages/store/store_rules.h"

#include <QDateTime>

namespace kerravo::store {

namespace {

QString msg(const char *key, const QVariantList &args = {}) {
    return MessageLookup().message(QString::fromLatin1(key), args);
}

} // namespace

std::optional<int> orderStatus(const json &order) {
    const json *v = member(order, "status");
    if (!v || v->is_null())
        return std::nullopt;
    if (v->is_number()) {
        const double d = v->get<double>();
        if (!std::isfinite(d) || std::abs(d) > 1e9)
            return std::nullopt;
        return static_cast<int>(d);
    }
    if (v->is_string()) {
        bool ok = false;
        const int n = jsonText(*v).trimmed().toInt(&ok);
        if (ok)
            return n;
    }
    return std::nullopt;
}

QString orderStatusKey(std::optional<int> status) {
    static const char *keys[] = {"statusPending", "statusPaid", "statusCancelled", "statusCompleted",
                                 "statusDiscounted"};
    // An order without a readable status is one the panel has not settled:
    // shown pending, with its pay and cancel buttons.
    const int value = status.value_or(0);
    if (value >= 0 && value <= 4)
        return QString::fromLatin1(keys[value]);
    return QStringLiteral("statusUnknown");
}

QString orderStatusTone(std::optional<int> status) {
    switch (status.value_or(0)) {
    case 0:
        return QStringLiteral("warning");
    case 1:
        return QStringLiteral("success");
    case 3:
        return QStringLiteral("info");
    case 4:
        return QStringLiteral("premium");
    default:
        return QStringLiteral("muted");
    }
}

bool orderActionable(std::optional<int> status) {
    return status.value_or(0) == 0;
}

QString periodDisplayName(const QString &period) {
    for (const PeriodSpec &spec : periodSpecs())
        if (period == QLatin1String(spec.key) && spec.historyKey)
            return msg(spec.historyKey);
    return period;
}

QString paymentPeriodName(const QString &period) {
    for (const PeriodSpec &spec : periodSpecs())
        if (period == QLatin1String(spec.key))
            return msg(spec.paymentKey);
    return period;
}

bool hasCreatedAt(const json &order) {
    const json *v = member(order, "created_at");
    return v && !v->is_null();
}

std::optional<qint64> createdAtSeconds(const json &order) {
    const json *v = member(order, "created_at");
    if (!v || v->is_null())
        return std::nullopt;
    if (std::optional<qint64> n = wholeNumber(*v))
        return n;
    if (!v->is_string())
        return std::nullopt;
    const QString text = jsonText(*v).trimmed();
    bool ok = false;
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

bool isWithinLastHalfYear(const json &order, qint64 nowSecs) {
    if (!hasCreatedAt(order))
        return true;
    const std::optional<qint64> at = createdAtSeconds(order);
    return !at || *at > nowSecs - 15'552'000;
}

QString formatOrderTime(const json &order) {
    if (!hasCreatedAt(order))
        return QStringLiteral("N/A");
    const std::optional<qint64> at = createdAtSeconds(order);
    if (!at || *at <= 0)
        return msg("statusUnknown");
    return QDateTime::fromSecsSinceEpoch(*at).toLocalTime().toString(QStringLiteral("yyyy/MM/dd HH:mm"));
}

QString orderPlanName(const json &order) {
    const json *plan = member(order, "plan");
    const json *name = plan ? member(*plan, "name") : nullptr;
    if (!name || name->is_null())
        return QStringLiteral("N/A");
    return jsonText(*name);
}

OrderList readOrders(const json &list) {
    OrderList out;
    if (!list.is_array())
        return out;
    for (const json &entry : list) {
        if (entry.is_object())
            out.orders << entry;
        else
            ++out.skipped;
    }
    return out;
}

} // namespace kerravo::store
