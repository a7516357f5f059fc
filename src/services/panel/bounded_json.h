#pragma once

#include "models/json.h"

#include <QByteArrayView>

#include <optional>

namespace kerravo {

// Nesting limit of JSON read from outside: deeper documents are refused before
// the recursive parser sees them.
inline constexpr int kMaxJsonDepth = 128;

// The JSON value of `bytes`, or nothing when they are not JSON or nest deeper
// than kMaxJsonDepth.
std::optional<json> parseBoundedJson(QByteArrayView bytes, int maxDepth = kMaxJsonDepth);

} // namespace kerravo
