#pragma once

// Darkens a colour in HSL: the lightness drops by amount / 100, hue,
// saturation and opacity stay.

#include "ui/shell/theme/color_utils.h"

namespace kerravo::color {

Argb darkenColor(Argb color, double amount = 10);

} // namespace kerravo::color
