#pragma once

// What the store pages share: the money texts, the JSON maps handed between
// pages, and the texts of the activation check after a payment. Each page's
// own rules are beside it (plan_rules.h, order_rules.h, payment_rules.h); the
// plan records are read by services/panel/plan_record.h.
//
// Amounts are the panel's whole cents and are always yuan: the sign comes
// from `yuanAmount`, never from the UI language's own currency.

#include "models/json.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace kerravo::store {

// ---- Money -----------------------------------------------------------------

// Cents as yuan without trailing zeros: 2000 -> "20", 1990 -> "19.9",
// 5 -> "0.05", -300 -> "-3".
QString planPriceText(qint64 cents);
// Cents as yuan with two decimals: 1990 -> "19.90".
QString moneyText(qint64 cents);
// The amount with the yuan signs of the current language ("CN¥20", "¥20").
QString yuan(const QString &amount);

// A map from the QML side as JSON (the payment page's order; the way there
// is `orderMap`).
json fromVariantMap(const QVariantMap &map);

// ---- Activation ------------------------------------------------------------

enum class ActivationOutcome { activated, stillActivating, timedOut, failed, importFailed };
QString activationMessage(ActivationOutcome outcome);

} // namespace kerravo::store
