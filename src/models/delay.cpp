#include "models/delay.h"

#include "models/record.h"

namespace kerravo {

using record::field;

KERRAVO_RECORD_FIELDS(Delay, field("name", &Delay::name, record::required),
                      field("url", &Delay::url, record::required), field("value", &Delay::value),
                      field("failure", &Delay::failure));
KERRAVO_DEFINE_JSON_RECORD(Delay)

std::optional<qint64> Delay::tableValue() const {
    if (!value || *value >= 0)
        return value;
    if (failure == QLatin1String(errorFailure))
        return failed;
    if (failure == QLatin1String(hostNotFoundFailure))
        return hostNotFound;
    return timedOut;
}

} // namespace kerravo
