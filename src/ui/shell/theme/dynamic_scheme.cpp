/*
 * Derives the tonal palettes of a scheme from the hue and chroma of its seed while the
 * DynamicScheme is constructed, and maps variants to names and back. Most variants use fixed
 * chromas and hue offsets; vibrant and expressive look their offsets up by hue range, and fidelity
 * and content take the tertiary colour from a TemperatureCache. The error palette does not depend
 * on seed or variant. Brightness is only stored here, so light and dark schemes of one seed share
 * the same palettes.
 */
#include "ui/shell/theme/dynamic_scheme.h"

#include "ui/shell/theme/dislike_analyzer.h"
#include "ui/shell/theme/temperature_cache.h"

#include <algorithm>
#include <cstddef>

namespace kerravo::color {

namespace {

// The seed's hue turned by the rotation of the hue range it falls in; a hue
// of 360 (never reached) stays unturned.
template <std::size_t N>
double rotatedHue(const Hct &source, const std::array<double, N> &hues,
                  const std::array<double, N> &rotations) {
    const double sourceHue = source.hue();
    for (std::size_t i = 0; i + 1 < N; ++i) {
        if (hues[i] <= sourceHue && sourceHue < hues[i + 1])
            return sanitizeDegrees(sourceHue + rotations[i]);
    }
    return sourceHue;
}

// Entry i of each rotation table belongs to hues from bound i up to, but not including, bound i +
// 1. A seed of hue 50 falls in 41..61, so its secondary hue is 65 and its tertiary hue 80.
constexpr std::array<double, 9> kVibrantHues{0, 41, 61, 101, 131, 181, 251, 301, 360};
constexpr std::array<double, 9> kVibrantSecondaryRotations{18, 15, 10, 12, 15, 18, 15, 12, 12};
constexpr std::array<double, 9> kVibrantTertiaryRotations{35, 30, 20, 25, 30, 35, 30, 25, 25};

// Read the same way: a seed of hue 30 falls in 21..51, which turns the secondary by 95 to 125 and
// the tertiary by 120 to 150.
constexpr std::array<double, 9> kExpressiveHues{0, 21, 51, 121, 151, 191, 271, 321, 360};
constexpr std::array<double, 9> kExpressiveSecondaryRotations{45, 95, 45, 20, 45, 90, 45, 45, 45};
constexpr std::array<double, 9> kExpressiveTertiaryRotations{120, 120, 20, 45, 20, 15, 20, 120, 120};

} // namespace

// The enumerator's value is the index, so the names must stand in the order of the enumerators,
// counted from 0. schemeVariantFromName relies on the same order in reverse.
std::string_view schemeVariantName(SchemeVariant variant) {
    return EnumNames<SchemeVariant>::names[std::size_t(variant)];
}

std::optional<SchemeVariant> schemeVariantFromName(std::string_view name) {
    const auto &names = EnumNames<SchemeVariant>::names;
    const auto it = std::find(names.begin(), names.end(), name);
    if (it == names.end())
        return std::nullopt;
    return SchemeVariant(it - names.begin());
}

// The palettes other than the error palette start default-constructed and are assigned in the
// switch, so a new variant needs its own case or it keeps those defaults.
DynamicScheme::DynamicScheme(Argb sourceColor, SchemeVariant variant, bool isDark)
    : sourceColorHct(Hct::fromArgb(sourceColor)), variant(variant), isDark(isDark), errorPalette(25.0, 84.0) {
    const Hct &source = sourceColorHct;
    const double hue = source.hue();
    const double chroma = source.chroma();
    switch (variant) {
    case SchemeVariant::tonalSpot:
        primaryPalette = {hue, 36.0};
        secondaryPalette = {hue, 16.0};
        tertiaryPalette = {sanitizeDegrees(hue + 60.0), 24.0};
        neutralPalette = {hue, 6.0};
        neutralVariantPalette = {hue, 8.0};
        break;
    case SchemeVariant::fidelity:
    case SchemeVariant::content: {
        primaryPalette = {hue, chroma};
        // The subtraction wins above chroma 64 and the halving below it: 80 gives 48, while 40
        // gives 20 instead of 8.
        secondaryPalette = {hue, std::max(chroma - 32.0, chroma * 0.5)};
        const TemperatureCache temperatures(source);
        const Hct tertiary =
            variant == SchemeVariant::fidelity ? temperatures.complement() : temperatures.analogous(3, 6)[2];
        tertiaryPalette = TonalPalette::fromHct(fixIfDisliked(tertiary));
        neutralPalette = {hue, chroma / 8.0};
        neutralVariantPalette = {hue, chroma / 8.0 + 4.0};
        break;
    }
    case SchemeVariant::monochrome:
        // With chroma 0 the hue has no visible effect; only the error palette keeps its colour.
        primaryPalette = secondaryPalette = tertiaryPalette = {hue, 0.0};
        neutralPalette = neutralVariantPalette = {hue, 0.0};
        break;
    case SchemeVariant::neutral:
        primaryPalette = {hue, 12.0};
        secondaryPalette = {hue, 8.0};
        tertiaryPalette = {hue, 16.0};
        neutralPalette = {hue, 2.0};
        neutralVariantPalette = {hue, 2.0};
        break;
    case SchemeVariant::vibrant:
        // More chroma than sRGB can show at any tone, so the gamut sets the limit.
        primaryPalette = {hue, 200.0};
        secondaryPalette = {rotatedHue(source, kVibrantHues, kVibrantSecondaryRotations), 24.0};
        tertiaryPalette = {rotatedHue(source, kVibrantHues, kVibrantTertiaryRotations), 32.0};
        neutralPalette = {hue, 10.0};
        neutralVariantPalette = {hue, 12.0};
        break;
    case SchemeVariant::expressive:
        primaryPalette = {sanitizeDegrees(hue + 240.0), 40.0};
        secondaryPalette = {rotatedHue(source, kExpressiveHues, kExpressiveSecondaryRotations), 24.0};
        tertiaryPalette = {rotatedHue(source, kExpressiveHues, kExpressiveTertiaryRotations), 32.0};
        neutralPalette = {sanitizeDegrees(hue + 15.0), 8.0};
        neutralVariantPalette = {sanitizeDegrees(hue + 15.0), 12.0};
        break;
    case SchemeVariant::rainbow:
        primaryPalette = {hue, 48.0};
        secondaryPalette = {hue, 16.0};
        tertiaryPalette = {sanitizeDegrees(hue + 60.0), 24.0};
        neutralPalette = {hue, 0.0};
        neutralVariantPalette = {hue, 0.0};
        break;
    case SchemeVariant::fruitSalad:
        // The seed's own hue goes to the tertiary palette here, while primary and secondary share
        // a hue 50 degrees back.
        primaryPalette = {sanitizeDegrees(hue - 50.0), 48.0};
        secondaryPalette = {sanitizeDegrees(hue - 50.0), 36.0};
        tertiaryPalette = {hue, 36.0};
        neutralPalette = {hue, 10.0};
        neutralVariantPalette = {hue, 16.0};
        break;
    }
}

} // namespace kerravo::color
