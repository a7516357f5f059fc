/*
 * Turns a colour's channels, scaled to 0..1, into hue, saturation and lightness, lowers only the
 * lightness, and builds 8-bit channels again from the result. Alpha takes no part in the
 * conversion: darkenColor hands it to argbFromHsl, which packs it back unchanged.
 */
#include "ui/shell/theme/darken_color.h"

#include <algorithm>
#include <cmath>

namespace kerravo::color {

namespace {

struct Hsl {
    double hue = 0; // degrees
    double saturation = 0;
    double lightness = 0;
};

Hsl hslFromRgb(double r, double g, double b) {
    const double maxC = std::max({r, g, b});
    const double minC = std::min({r, g, b});
    const double delta = maxC - minC;
    Hsl hsl;
    hsl.lightness = (maxC + minC) / 2.0;
    // Greys leave here with hue and saturation 0, which also keeps the divisions by delta below
    // from dividing by zero.
    if (delta == 0.0)
        return hsl;
    if (maxC == r)
        hsl.hue = 60.0 * std::fmod((g - b) / delta, 6.0);
    else if (maxC == g)
        hsl.hue = 60.0 * ((b - r) / delta + 2.0);
    else
        hsl.hue = 60.0 * ((r - g) / delta + 4.0);
    // fmod keeps the sign of its first operand, so reds with more blue than green come out
    // negative: (1, 0, 0.5) gives -30, which becomes 330.
    if (hsl.hue < 0)
        hsl.hue += 360.0;
    hsl.saturation = hsl.lightness == 1.0
                         ? 0.0
                         : std::clamp(delta / (1.0 - std::abs(2.0 * hsl.lightness - 1.0)), 0.0, 1.0);
    return hsl;
}

Argb argbFromHsl(int alpha, const Hsl &hsl) {
    const double chroma = (1.0 - std::abs(2.0 * hsl.lightness - 1.0)) * hsl.saturation;
    const double secondary = chroma * (1.0 - std::abs(std::fmod(hsl.hue / 60.0, 2.0) - 1.0));
    // Added to all three channels so that the midpoint of the largest and the smallest lands on
    // the lightness.
    const double match = hsl.lightness - chroma / 2.0;
    double r = 0, g = 0, b = 0;
    if (hsl.hue < 60.0) {
        r = chroma, g = secondary;
    } else if (hsl.hue < 120.0) {
        r = secondary, g = chroma;
    } else if (hsl.hue < 180.0) {
        g = chroma, b = secondary;
    } else if (hsl.hue < 240.0) {
        g = secondary, b = chroma;
    } else if (hsl.hue < 300.0) {
        r = secondary, b = chroma;
    } else {
        r = chroma, b = secondary;
    }
    auto channel = [match](double value) {
        return std::clamp(int(std::lround((value + match) * 255.0)), 0, 255);
    };
    return (Argb(alpha) << 24) | (Argb(channel(r)) << 16) | (Argb(channel(g)) << 8) | Argb(channel(b));
}

} // namespace

Argb darkenColor(Argb color, double amount) {
    // The amount is in percentage points, so 0.1 does nothing; negative amounts also return here
    // and never lighten.
    if (amount < 1)
        return color;
    if (amount > 100)
        return 0xFF000000;
    Hsl hsl = hslFromRgb(redOf(color) / 255.0, greenOf(color) / 255.0, blueOf(color) / 255.0);
    hsl.lightness = std::clamp(hsl.lightness - amount / 100.0, 0.0, 1.0);
    return argbFromHsl(alphaOf(color), hsl);
}

} // namespace kerravo::color
