#pragma once

// A dynamic colour scheme: the seed, the variant, the brightness, and the six
// tonal palettes the variant derives from the seed. The colour roles are
// resolved from it by MaterialDynamicColors.

#include "models/settings_enums.h"
#include "ui/shell/theme/hct.h"
#include "ui/shell/theme/tonal_palette.h"

#include <optional>
#include <string_view>

namespace kerravo::color {

// The variant of the theme settings.
using SchemeVariant = kerravo::ColorSchemeVariant;

std::string_view schemeVariantName(SchemeVariant variant);
std::optional<SchemeVariant> schemeVariantFromName(std::string_view name);

struct DynamicScheme {
    DynamicScheme(Argb sourceColor, SchemeVariant variant, bool isDark);

    Hct sourceColorHct;
    SchemeVariant variant;
    bool isDark;
    TonalPalette primaryPalette;
    TonalPalette secondaryPalette;
    TonalPalette tertiaryPalette;
    TonalPalette neutralPalette;
    TonalPalette neutralVariantPalette;
    TonalPalette errorPalette;
};

} // namespace kerravo::color
