#include "ui/shell/theme/color_scheme.h"

#include "ui/shell/theme/darken_color.h"

#include <algorithm>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kerravo::color {

std::optional<ColorRole> colorRoleFromName(std::string_view name) {
    const auto it = std::find(kColorRoleNames.begin(), kColorRoleNames.end(), name);
    if (it == kColorRoleNames.end())
        return std::nullopt;
    return ColorRole(it - kColorRoleNames.begin());
}

namespace {

// Some library loaded beside Qt leaves the upper halves of the AVX registers
// dirty; every plain SSE instruction after that pays for a false dependency,
// which made a scheme six times slower. Clearing them first costs nothing.
#if defined(__x86_64__)
__attribute__((target("avx"))) void clearUpperVectorState() {
    _mm256_zeroupper();
}
#endif

void prepareFloatingPoint() {
#if defined(__x86_64__)
    static const bool hasAvx = __builtin_cpu_supports("avx");
    if (hasAvx)
        clearUpperVectorState();
#endif
}

} // namespace

ColorScheme ColorScheme::generate(Argb seed, SchemeVariant variant, bool isDark) {
    prepareFloatingPoint();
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
