/*
 * Turns the panel's JSON traffic log into typed records in one pass, keeping an empty array, which
 * gives an empty log, apart from input that is no array.
 */
#include "services/panel/traffic_log.h"

#include "services/panel/panel_values.h"

namespace kerravo {

std::optional<TrafficLog> readTrafficLog(const json &records) {
    if (!records.is_array())
        return std::nullopt;
    TrafficLog log;
    for (const json &record : records)
        if (record.is_object())
            log << TrafficRecord{static_cast<qint64>(panelNumber(member(record, "record_at"))),
                                 panelNumber(member(record, "u")), panelNumber(member(record, "d"))};
    return log;
}

} // namespace kerravo
