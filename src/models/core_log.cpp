/*
 * Ties a log line to the core's capitalised JSON keys and builds the application's own lines.
 */
#include "models/core_log.h"

#include "models/record.h"

namespace kerravo {

using record::field;

KERRAVO_RECORD_FIELDS(Log, field("logLevel", "LogLevel", &Log::logLevel),
                      field("payload", "Payload", &Log::payload),
                      field("dateTime", &Log::dateTime, record::notRead));
KERRAVO_DEFINE_JSON_RECORD(Log)

Log Log::app(const QString &payload) {
    // Level and time come from the member initialisers.
    Log line;
    line.payload = payload;
    return line;
}

} // namespace kerravo
