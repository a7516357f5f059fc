/*
 * Formats cents with integer arithmetic, turns QML maps into JSON objects and picks the message
 * for an activation outcome.
 */
#include "ui/pages/store/store_rules.h"

#include "l10n/app_messages.h"
#include "l10n/currency_sign.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace kerravo::store {

namespace {} // namespace

QString planPriceText(qint64 cents) {
    // Whole yuan leave here, so the trimming below always meets a non-zero decimal to stop at:
    // 1990 becomes "19.90", then "19.9".
    if (cents % 100 == 0)
        return QString::number(cents / 100);
    QString text = moneyText(cents);
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text;
}

QString moneyText(qint64 cents) {
    // The sign is written separately because -5 / 100 is 0 and would lose it; -5 gives "-0.05".
    const qint64 whole = std::abs(cents);
    return (cents < 0 ? QStringLiteral("-") : QString()) + QString::number(whole / 100) + QLatin1Char('.') +
           QStringLiteral("%1").arg(whole % 100, 2, 10, QLatin1Char('0'));
}

QString yuan(const QString &amount) {
    return yuanAmount(amount);
}

json fromVariantMap(const QVariantMap &map) {
    const QByteArray text = QJsonDocument(QJsonObject::fromVariantMap(map)).toJson(QJsonDocument::Compact);
    // With exceptions off, a failed parse gives a discarded value, which the next line turns into
    // an empty object.
    json out = json::parse(text.toStdString(), nullptr, false);
    return out.is_object() ? out : json::object();
}

// ---- Activation ------------------------------------------------------------

QString activationMessage(ActivationOutcome outcome) {
    switch (outcome) {
    case ActivationOutcome::activated:
        return appMessages().activationSynced();
    case ActivationOutcome::stillActivating:
        return appMessages().activationPending();
    case ActivationOutcome::timedOut:
        return appMessages().activationTimeout();
    case ActivationOutcome::importFailed:
        return appMessages().activationSyncFailed();
    case ActivationOutcome::failed:
        // Shares the return after the switch, which also catches values outside the enumerators.
        break;
    }
    return appMessages().activationFailed();
}

} // namespace kerravo::store
