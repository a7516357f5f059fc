/*
 * Ties both delay records to JSON and reduces a test result to its table entry.
 */
#include "models/delay.h"

#include "models/record.h"

namespace kerravo {

using record::field;

KERRAVO_RECORD_FIELDS(DelayEntry, field("value", &DelayEntry::value), field("failure", &DelayEntry::failure));
KERRAVO_DEFINE_JSON_RECORD(DelayEntry)

KERRAVO_RECORD_FIELDS(Delay, field("name", &Delay::name, record::required),
                      field("url", &Delay::url, record::required), field("value", &Delay::value),
                      field("failure", &Delay::failure));
KERRAVO_DEFINE_JSON_RECORD(Delay)

DelayEntry Delay::entry() const {
    // An absent, zero or positive value is no failure, so value 0 with "timeout" gives an entry
    // without a failure.
    const bool failed = value && *value < 0;
    return DelayEntry{value, failed ? failure : std::nullopt};
}

} // namespace kerravo
