#pragma once

#include "models/record_base.h"

namespace kerravo {

// What the delay table keeps of one proxy's test: the core's value (0 while
// running, -1 for a failed test) and, for a failed test, why it failed.
struct DelayEntry {
    DelayEntry() = default;
    DelayEntry(std::nullopt_t) {}
    // A bare value (no failure named), as the tables' literals write it.
    DelayEntry(qint64 value, std::optional<QString> failure = std::nullopt)
        : value(value), failure(std::move(failure)) {}
    DelayEntry(std::optional<qint64> value, std::optional<QString> failure = std::nullopt)
        : value(value), failure(std::move(failure)) {}

    std::optional<qint64> value;
    std::optional<QString> failure;

    KERRAVO_JSON_RECORD(DelayEntry);
};

// The result of one delay test: milliseconds, 0 while running, -1 failed. A
// failed test says why in `failure` (absent when nobody said: no answer).
struct Delay {
    // The texts of `failure`.
    static constexpr char timeoutFailure[] = "timeout";             // no answer within the limit
    static constexpr char errorFailure[] = "error";                 // refused, reset or a bad answer first
    static constexpr char hostNotFoundFailure[] = "host-not-found"; // the test address's name did not resolve

    QString name;
    QString url;
    std::optional<qint64> value;
    std::optional<QString> failure;

    // The table's entry for this result: the value as the core gave it, and
    // the failure's kind only beside a failed value.
    DelayEntry entry() const;

    KERRAVO_JSON_RECORD(Delay);
};

} // namespace kerravo
