#pragma once

// The user's accent colour: the stored primary colour (an ARGB integer), or
// the default when none is stored or it cannot be read.

#include <QColor>

#include <functional>
#include <optional>

namespace kerravo {

inline constexpr quint32 defaultPrimaryColor = 0xFF6366F1;

// `readPrimaryColor` reads the primaryColor of the theme settings; callers
// re-run this when that value changes.
QColor watchPrimaryColor(const std::function<std::optional<qint64>()> &readPrimaryColor);

} // namespace kerravo
