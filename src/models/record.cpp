/*
 * Holds the parts of the record machinery that need no templates: the error texts of failed reads
 * and the printed form of durations and lists of supported values. failType and failRange do not
 * return; they throw ReadError, so a codec can go on after them as if its check had passed.
 */
#include "models/record.h"

namespace kerravo::record {

std::vector<FieldListCheck> &fieldListChecks() {
    // Built at the first call, so the list is ready even for static initialisers of other sources,
    // in whatever order they run.
    static std::vector<FieldListCheck> checks;
    return checks;
}

void failType(const char *key, const char *expected, const char *found) {
    throw ReadError(
        QStringLiteral("\"%1\" must be %2, found %3")
            .arg(QString::fromLatin1(key), QString::fromLatin1(expected), QString::fromLatin1(found)));
}

void failRange(const char *key, qint64 low, quint64 high) {
    throw ReadError(QStringLiteral("\"%1\" must be a whole number from %2 to %3, found a number out of range")
                        .arg(QString::fromLatin1(key))
                        .arg(low)
                        .arg(high));
}

QString requiredText(const char *key) {
    return QStringLiteral("\"%1\" is required").arg(QString::fromLatin1(key));
}

QString supportedValuesText(const char *const *texts, std::size_t count) {
    QString out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i)
            out += QStringLiteral(", ");
        out += QString::fromUtf8(texts[i]);
    }
    return out;
}

QString realText(double v) {
    return TextForm::valueText(v);
}

QString durationText(Micros d) {
    qint64 us = d.count();
    const bool negative = us < 0;
    if (negative)
        us = -us;
    // Hours are not wrapped into days, while minutes and seconds are taken modulo 60: 3723000045
    // gives "1:02:03.000045", and 25 hours give "25:00:00.000000".
    const qint64 hours = us / 3600000000LL;
    const qint64 minutes = us / 60000000LL % 60;
    const qint64 seconds = us / 1000000 % 60;
    const qint64 fraction = us % 1000000;
    return (negative ? QStringLiteral("-") : QString()) + QString::number(hours) + QLatin1Char(':') +
           QString::number(minutes).rightJustified(2, QLatin1Char('0')) + QLatin1Char(':') +
           QString::number(seconds).rightJustified(2, QLatin1Char('0')) + QLatin1Char('.') +
           QString::number(fraction).rightJustified(6, QLatin1Char('0'));
}

} // namespace kerravo::record
