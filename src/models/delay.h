#pragma once

#include "models/record_base.h"

namespace kerravo {

// The result of one delay test: milliseconds, 0 while running, -1 failed. A
// failed test says why in `failure` (absent when nobody said: no answer).
struct Delay {
    // The texts of `failure`.
    static constexpr char timeoutFailure[] = "timeout";             // no answer within the limit
    static constexpr char errorFailure[] = "error";                 // refused, reset or a bad answer first
    static constexpr char hostNotFoundFailure[] = "host-not-found"; // the test address's name did not resolve

    // How the delay table keeps a failure of each kind, so that the pages
    // name it: any value below 0 is a failed test.
    static constexpr qint64 timedOut = -1; // also: the core gave no answer
    static constexpr qint64 failed = -2;
    static constexpr qint64 hostNotFound = -3;

    QString name;
    QString url;
    std::optional<qint64> value;
    std::optional<QString> failure;

    // The value the delay table keeps for this result.
    std::optional<qint64> tableValue() const;

    KERRAVO_JSON_RECORD(Delay);
};

} // namespace kerravo
