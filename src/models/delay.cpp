#include "models/delay.h"

#include "models/record.h"

namespace kerravo {

using record::field;

KERRAVO_RECORD_FIELDS(Delay, field("name", &Delay::name, record::required),
                      field("url", &Delay::url, record::required), field("value", &Delay::value));
KERRAVO_DEFINE_JSON_RECORD(Delay)

} // namespace kerravo
