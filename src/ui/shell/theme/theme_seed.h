#pragma once

// Which colour the scheme is generated from: the user's primary colour, else
// the primary of the system's dynamic palette, else the system accent colour.

#include "ui/shell/theme/tonal_palette.h"

#include <optional>

namespace kerravo::color {

inline constexpr Argb kDefaultAccentColor = 0xFF6366F1;

Argb chooseSeedColor(std::optional<Argb> primaryColor,
                     const std::optional<TonalPalette> &systemPrimaryPalette, Argb accentColor, bool isDark);

} // namespace kerravo::color
