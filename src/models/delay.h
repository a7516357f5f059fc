#pragma once

#include "models/record_base.h"

namespace kerravo {

// The result of one delay test: milliseconds, 0 while running, below 0 failed.
struct Delay {
    // How a test failed, as the core reports it.
    static constexpr qint64 timedOut = -1;     // no answer within the limit (also: the core gave none)
    static constexpr qint64 failed = -2;       // an error before the limit (refused, reset, bad answer)
    static constexpr qint64 hostNotFound = -3; // the test address's name did not resolve

    QString name;
    QString url;
    std::optional<qint64> value;

    KERRAVO_JSON_RECORD(Delay);
};

} // namespace kerravo
