#pragma once

// The order history's rules: the statuses, periods, dates and the 180-day
// filter of the panel's order records.

#include "l10n/app_messages.h"
#include "models/json.h"
#include "services/panel/order_record.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace kerravo::store {

// ---- Orders ----------------------------------------------------------------

// The statuses are the record's (`OrderRecord::status`):
// 0 pending .. 4 discounted; none counts as pending (the panel has not
// settled the order); any other number is unknown.
MessageGetter orderStatusText(std::optional<int> status);
QString orderStatusTone(std::optional<int> status);
// Only a pending order (status 0 or none) offers pay and cancel.
bool orderActionable(std::optional<int> status);
// Paid: 1 paid (being opened), 3 completed, 4 discounted.
bool orderSettled(std::optional<int> status);
QString periodDisplayName(const QString &period);
QString paymentPeriodName(const QString &period);
// Kept by the 180-day filter: no date, an unreadable date (shown as
// unknown, never dropped), or a date after now − 180 days.
bool isWithinLastHalfYear(const OrderRecord &order, qint64 nowSecs);
// "2026/01/05 08:03" in local time; "N/A" without a date; the unknown text
// for an unreadable one.
QString formatOrderTime(const OrderRecord &order);
// The plan's name; "N/A" without one.
QString orderPlanName(const OrderRecord &order);

} // namespace kerravo::store
