/*
 * Sorts a delay into a band and derives the band's name, colour and text from it. delayColor and
 * delayText both go through delayBand, so the thresholds stand in one place.
 */
#include "delay_band.h"

#include "l10n/app_messages.h"

namespace kerravo {

// The order matters: 0 and negative values must be taken out before the upper limits, or they
// would count as good. 499 is good, 500 and 799 are slow, 800 is bad.
DelayBand delayBand(std::optional<qint64> delay) {
    if (!delay)
        return DelayBand::untested;
    if (*delay == 0)
        return DelayBand::testing;
    if (*delay < 0)
        return DelayBand::failed;
    if (*delay < 500)
        return DelayBand::good;
    if (*delay < 800)
        return DelayBand::slow;
    return DelayBand::bad;
}

QString delayBandName(DelayBand band) {
    switch (band) {
    case DelayBand::untested:
        return QStringLiteral("untested");
    case DelayBand::testing:
        return QStringLiteral("testing");
    case DelayBand::good:
        return QStringLiteral("good");
    case DelayBand::slow:
        return QStringLiteral("slow");
    case DelayBand::bad:
        return QStringLiteral("bad");
    case DelayBand::failed:
        return QStringLiteral("failed");
    }
    // Reached only by a value outside the enumeration.
    return {};
}

quint32 bandColor(DelayBand band) {
    switch (band) {
    case DelayBand::good:
        return delayGreen;
    case DelayBand::slow:
        return delayOrange;
    case DelayBand::bad:
    case DelayBand::failed:
        return delayRed;
    case DelayBand::untested:
    case DelayBand::testing:
        break;
    }
    return 0x00000000;
}

// Differs from bandColor for 0: the testing band is transparent there, but here 0 gives green.
quint32 delayColor(qint64 delay) {
    return delay == 0 ? delayGreen : bandColor(delayBand(delay));
}

QString delayText(const DelayEntry &delay, bool spaced) {
    const AppMessages &m = appMessages();
    switch (delayBand(delay.value)) {
    case DelayBand::untested:
    case DelayBand::testing:
        return {};
    case DelayBand::failed:
        // Every failed test reads the same to the user, whatever the core
        // names its kind (the delay table keeps the kind for the logs).
        return m.delayTimeout();
    default:
        // Only good, slow and bad get here, so the value is present; an absent one returned above
        // as untested.
        return spaced ? m.delayMs(*delay.value) : m.delayMsCompact(*delay.value);
    }
}

} // namespace kerravo
