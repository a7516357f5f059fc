#pragma once

// What a record's header needs: the value types records hold and the
// declaration macros. The machinery that reads, writes and prints records
// from their field lists is in record.h, included by the records' sources.

#include "models/date_time.h"
#include "models/enums.h"
#include "models/json.h"
#include "models/number.h"
#include "models/ordered_map.h"
#include "models/settings_json.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstddef>
#include <optional>

namespace simdjson::dom {
class element;
}

namespace kerravo {
using Micros = std::chrono::microseconds;
}

// Inside a record's struct: value equality, JSON reader (from plain and
// ordered json), writer, text form and hash, all driven by its field list.
#define KERRAVO_JSON_RECORD(T)                                                                               \
    bool operator==(const T &) const = default;                                                              \
    static ::kerravo::ReadResult<T> fromJson(const ::kerravo::json &object);                                 \
    static ::kerravo::ReadResult<T> fromJson(const ::kerravo::ordered_json &object);                         \
    ::kerravo::ordered_json toJson() const;                                                                  \
    QString toString() const;                                                                                \
    std::size_t hash() const

// A record read on the hot report paths also reads from simdjson's DOM, under
// a name of its own: a fromJson overload would make nlohmann's implicit
// conversions look at the incomplete simdjson type.
#define KERRAVO_SIMDJSON_READER(T)                                                                           \
    static ::kerravo::ReadResult<T> fromSimdjson(const ::simdjson::dom::element &object)

// A record without a JSON form: equality, text form and hash.
#define KERRAVO_VALUE_RECORD(T)                                                                              \
    bool operator==(const T &) const = default;                                                              \
    QString toString() const;                                                                                \
    std::size_t hash() const
