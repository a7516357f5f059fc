#include "ui/shell/theme/theme_seed.h"

namespace kerravo::color {

Argb chooseSeedColor(std::optional<Argb> primaryColor,
                     const std::optional<TonalPalette> &systemPrimaryPalette, Argb accentColor, bool isDark) {
    if (primaryColor)
        return *primaryColor;
    // Only the primary role of the scheme the system palette gives is used.
    if (systemPrimaryPalette)
        return systemPrimaryPalette->tone(isDark ? 80 : 40);
    return accentColor;
}

} // namespace kerravo::color
