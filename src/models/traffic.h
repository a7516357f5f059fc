#pragma once

// Traffic counters and their display form.

#include "models/record_base.h"

namespace kerravo {

// Upload and download bytes, kept as the core sent them (integer or real).
struct Traffic {
    Number up;
    Number down;

    KERRAVO_JSON_RECORD(Traffic);
};

// A byte count prepared for display: "1.5" and "KB".
struct TrafficShow {
    QString value;
    QString unit;

    KERRAVO_VALUE_RECORD(TrafficShow);

    static TrafficShow fromBytes(double bytes);
    static TrafficShow fromBytes(const Number &bytes) { return fromBytes(bytes.toDouble()); }
};

// The number with one fraction digit (halves away from zero), trailing
// zeros and a trailing point removed: 1.0 -> 1, 1.25 -> 1.3.
QString formatTrafficValue(double value);

// The public IP address and its country.
struct IpInfo {
    QString ip;
    QString countryCode;

    KERRAVO_VALUE_RECORD(IpInfo);
};

// Size and date of a geo data file.
struct FileInfo {
    qint64 size = 0;
    DateTime lastModified;

    KERRAVO_VALUE_RECORD(FileInfo);
};

} // namespace kerravo
