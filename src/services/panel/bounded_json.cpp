#include "services/panel/bounded_json.h"

namespace kerravo {

namespace {

// Depth of the deepest array or object, strings skipped; -1 past the limit.
int nestingDepth(QByteArrayView bytes, int limit) {
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : bytes) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit)
                return -1;
            deepest = std::max(deepest, depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

} // namespace

std::optional<json> parseBoundedJson(QByteArrayView bytes, int maxDepth) {
    if (nestingDepth(bytes, maxDepth) < 0)
        return std::nullopt;
    json value = json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

} // namespace kerravo
