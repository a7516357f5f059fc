#pragma once

// The panel's traffic log ("/api/v1/user/stat/getTrafficLog"): one record per
// day and server, read once where the user-info service answers it.

#include "models/json.h"

#include <QList>

#include <optional>

namespace kerravo {

struct TrafficRecord {
    qint64 recordAt = 0; // the day's midnight at UTC+8, Unix seconds
    double up = 0;       // "u", bytes
    double down = 0;     // "d", bytes
    bool operator==(const TrafficRecord &) const = default;
};

using TrafficLog = QList<TrafficRecord>;

// The records of a log's objects, in order (figures read as panelNumber
// reads them; other entries skipped); nothing when `records` is no array.
std::optional<TrafficLog> readTrafficLog(const json &records);

} // namespace kerravo
