#include "ui/shell/theme/color_scheme.h"

#include "ui/shell/theme/darken_color.h"

#include <algorithm>

namespace kerravo::color {

std::optional<ColorRole> colorRoleFromName(std::string_view name) {
    const auto it = std::find(kColorRoleNames.begin(), kColorRoleNames.end(), name);
    if (it == kColorRoleNames.end())
        return std::nullopt;
    return ColorRole(it - kColorRoleNames.begin());
}

ColorScheme ColorScheme::generate(Argb seed, SchemeVariant variant, bool isDark) {
    return fromDynamicScheme(DynamicScheme(seed, variant, isDark));
}

ColorScheme ColorScheme::withForcedSurfaces() const {
    ColorScheme next = *this;
    const Argb page = isDark ? 0xFF000000 : 0xFFFFFFFF;
    const Argb text = isDark ? 0xFFFFFFFF : 0xFF000000;
    next[ColorRole::surface] = next[ColorRole::background] = page;
    next[ColorRole::onSurface] = next[ColorRole::onBackground] = text;
    return next;
}

ColorScheme applyPureBlack(const ColorScheme &dark, bool pureBlack) {
    if (!pureBlack)
        return dark;
    ColorScheme next = dark;
    next[ColorRole::surface] = 0xFF000000;
    // Every generated scheme has a high surface container, so the fallback to
    // the surface colour never applies here.
    next[ColorRole::surfaceContainerHigh] = darkenColor(dark[ColorRole::surfaceContainerHigh], 10);
    return next;
}

} // namespace kerravo::color
