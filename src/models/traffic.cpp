/*
 * Lists the fields of the traffic, address and file records and formats byte counts for display.
 * fromBytes first picks the unit by division, then formatTrafficValue rounds the quotient.
 * Rounding does not change the unit, so 1023.99 shows as 1024 in the first unit.
 */
#include "models/traffic.h"

#include "models/record.h"

namespace kerravo {

using record::field;

KERRAVO_RECORD_FIELDS(Traffic, field("up", &Traffic::up), field("down", &Traffic::down));
KERRAVO_DEFINE_JSON_RECORD(Traffic)

KERRAVO_RECORD_FIELDS(TrafficShow, field("value", &TrafficShow::value), field("unit", &TrafficShow::unit));
KERRAVO_DEFINE_VALUE_RECORD(TrafficShow)

KERRAVO_RECORD_FIELDS(IpInfo, field("ip", &IpInfo::ip), field("countryCode", &IpInfo::countryCode));
KERRAVO_DEFINE_VALUE_RECORD(IpInfo)

KERRAVO_RECORD_FIELDS(FileInfo, field("size", &FileInfo::size),
                      field("lastModified", &FileInfo::lastModified));
KERRAVO_DEFINE_VALUE_RECORD(FileInfo)

QString formatTrafficValue(double value) {
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    QString text = QString::number(std::round(value * 10) / 10, 'f', 1);
    if (text.contains(QLatin1Char('.'))) {
        // The point stops this loop, so 100.0 becomes "100." and then "100", not "1".
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(QLatin1Char('.')))
            text.chop(1);
    }
    return text;
}

TrafficShow TrafficShow::fromBytes(double bytes) {
    double v = bytes;
    std::size_t unit = 0;
    // 1536 is divided once, to 1.5 with unit 1. The unit stops at 4, so larger counts only grow in
    // value; negative counts and NaN fail the test and stay undivided.
    while (v >= 1024 && unit < 4) {
        v /= 1024;
        ++unit;
    }
    return {formatTrafficValue(v), enumName(static_cast<TrafficUnit>(unit))};
}

} // namespace kerravo
