#pragma once

// Dark yellow-greens read as bile or mould; such a colour is lifted to a
// lighter tone where the same hue and chroma look pleasant.

#include "ui/shell/theme/hct.h"

namespace kerravo::color {

bool isDisliked(const Hct &hct);
Hct fixIfDisliked(const Hct &hct);

} // namespace kerravo::color
