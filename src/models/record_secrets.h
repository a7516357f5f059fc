#pragma once

// Which records hold secret fields (marked record::secret in their field
// lists), themselves or in records nested in them, and the walk that finds
// those fields in a record's written JSON, so that the preferences store can
// seal them at rest while the records stay plain values. A record that holds
// a secret, or holds a record that does, is listed here.

#include "models/json.h"

#include <functional>

namespace kerravo {
struct Config;
struct DAV;
struct Profile;
} // namespace kerravo

namespace kerravo::record {

// Called with the written JSON value of each secret field.
using SecretVisitor = std::function<void(ordered_json &value)>;

template <typename R> struct SecretFields { static constexpr bool any = false; };

#define KERRAVO_RECORD_HOLDS_SECRETS(T)                                                                      \
    template <> struct SecretFields<T> {                                                                     \
        static constexpr bool any = true;                                                                    \
        static void visit(ordered_json &written, const SecretVisitor &visit);                                \
    }

KERRAVO_RECORD_HOLDS_SECRETS(::kerravo::Config);
KERRAVO_RECORD_HOLDS_SECRETS(::kerravo::DAV);
KERRAVO_RECORD_HOLDS_SECRETS(::kerravo::Profile);

} // namespace kerravo::record

// In the record's source, after its field list.
#define KERRAVO_DEFINE_SECRET_WALK(T)                                                                        \
    void record::SecretFields<T>::visit(ordered_json &written, const record::SecretVisitor &visit) {         \
        record::visitSecrets<T>(written, visit);                                                             \
    }
