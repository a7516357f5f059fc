#pragma once

// Small readers of JSON values and texts shared by the client and the peers
// (header-only, so the peers need not link the models).

#include "models/json.h"

#include <QByteArrayView>
#include <QString>

namespace kerravo {

// A value as text: a text unchanged, null empty, anything else its JSON form
// (invalid UTF-8 replaced).
inline QString jsonText(const json &value) {
    if (value.is_string())
        return fromStd(value.get_ref<const std::string &>());
    if (value.is_null())
        return QString();
    return fromStd(value.dump(-1, ' ', false, json::error_handler_t::replace));
}

// The key's value when `object` is an object that has it, else nullptr.
inline const json *member(const json &object, const char *key) {
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// The depth of the deepest array or object of a JSON text, found without
// parsing it (brackets inside strings do not count); -1 as soon as it passes
// `limit`. Outside text is checked with it before it is parsed or written, so
// deep nesting cannot exhaust the stack. Header-only: the peers use it too.
inline int jsonNestingDepth(QByteArrayView text, int limit) {
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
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
            if (depth > deepest)
                deepest = depth;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

inline bool jsonNestedDeeperThan(QByteArrayView text, int limit) {
    return jsonNestingDepth(text, limit) < 0;
}
} // namespace kerravo
