#pragma once

// One log line, from the core or from the application itself.

#include "models/record_base.h"

namespace kerravo {

struct Log {
    LogLevel logLevel = LogLevel::info;
    QString payload;
    // Local time the line was made (2025-10-13 09:05:00); the reader stamps
    // the time of reading whatever the JSON says.
    QString dateTime = nowTimestamp();

    KERRAVO_JSON_RECORD(Log);

    // A line of the application: level info, now.
    static Log app(const QString &payload);
};

} // namespace kerravo
