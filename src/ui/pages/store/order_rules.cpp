/*
 * Turns the raw status numbers, period keys and timestamps of order records into the texts, tones
 * and yes/no answers the order pages need. The functions keep no state, and the current time is
 * passed in. A missing status is read as 0 throughout, so text, tone and permitted actions agree
 * on it. Period keys are looked up in the shared periodSpecs table.
 */
#include "ui/pages/store/order_rules.h"

#include "l10n/app_messages.h"
#include "models/json_values.h"
#include "ui/pages/store/plan_rules.h"
#include "ui/pages/store/store_rules.h"

#include <QDateTime>

namespace kerravo::store {

namespace {} // namespace

MessageGetter orderStatusText(std::optional<int> status) {
    using M = AppMessageGetters;
    // The position is the status number, so the entries must stay in this order.
    static const MessageGetter texts[] = {&M::statusPending, &M::statusPaid, &M::statusCancelled,
                                          &M::statusCompleted, &M::statusDiscounted};
    // An order without a readable status is one the panel has not settled:
    // shown pending, with its pay and cancel buttons.
    const int value = status.value_or(0);
    if (value >= 0 && value <= 4)
        return texts[value];
    return &M::statusUnknown;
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
        return QStringLiteral("purple");
    // Covers cancelled (2) and numbers outside 0 to 4.
    default:
        return QStringLiteral("muted");
    }
}

bool orderActionable(std::optional<int> status) {
    return status.value_or(0) == 0;
}

bool orderSettled(std::optional<int> status) {
    const int value = status.value_or(0);
    return value == 1 || value == 3 || value == 4;
}

QString periodDisplayName(const QString &period) {
    for (const PeriodSpec &spec : periodSpecs())
        if (period == QLatin1String(spec.key) && spec.history)
            return textOf(spec.history);
    // A key that is not listed, or is listed without a history text, is shown as it came.
    return period;
}

QString paymentPeriodName(const QString &period) {
    for (const PeriodSpec &spec : periodSpecs())
        if (period == QLatin1String(spec.key))
            return textOf(spec.payment);
    return period;
}

bool isWithinLastHalfYear(const OrderRecord &order, qint64 nowSecs) {
    // 180 × 86,400 s = 15,552,000. With now at 20,000,000 the cutoff is 4,448,000: an order made
    // at that second is dropped, one at 4,448,001 is kept.
    return !order.createdAt || *order.createdAt > nowSecs - 15'552'000;
}

QString formatOrderTime(const OrderRecord &order) {
    if (!order.hasCreatedAt)
        return appMessages().notAvailable();
    if (!order.createdAt || *order.createdAt <= 0)
        return appMessages().statusUnknown();
    return QDateTime::fromSecsSinceEpoch(*order.createdAt)
        .toLocalTime()
        .toString(QStringLiteral("yyyy/MM/dd HH:mm"));
}

QString orderPlanName(const OrderRecord &order) {
    return order.planName.value_or(appMessages().notAvailable());
}

} // namespace kerravo::store
