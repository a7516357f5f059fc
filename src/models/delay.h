#pragma once

#include "models/record_base.h"

namespace kerravo {

// The result of one delay test: milliseconds, 0 while running, -1 failed.
struct Delay {
    QString name;
    QString url;
    std::optional<qint64> value;

    KERRAVO_JSON_RECORD(Delay);
};

} // namespace kerravo
