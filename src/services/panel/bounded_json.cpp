/*
 * Checks the nesting depth before parsing without exceptions, so documents that are too deep or
 * malformed both give an empty result.
 */
#include "services/panel/bounded_json.h"

#include "models/json_values.h"

namespace kerravo {

std::optional<json> parseBoundedJson(QByteArrayView bytes, int maxDepth) {
    if (jsonNestedDeeperThan(bytes, maxDepth))
        return std::nullopt;
    json value = json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

} // namespace kerravo
