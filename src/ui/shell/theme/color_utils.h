#pragma once

// Colour arithmetic shared by the colour science: sRGB channels, linear RGB,
// CIE XYZ and L*a*b*, and WCAG contrast ratios measured on L* tones.

#include <array>
#include <cstdint>

namespace kerravo::color {

using Argb = std::uint32_t;
using Vec3 = std::array<double, 3>;

constexpr int alphaOf(Argb argb) {
    return int((argb >> 24) & 0xFF);
}
constexpr int redOf(Argb argb) {
    return int((argb >> 16) & 0xFF);
}
constexpr int greenOf(Argb argb) {
    return int((argb >> 8) & 0xFF);
}
constexpr int blueOf(Argb argb) {
    return int(argb & 0xFF);
}
constexpr Argb argbFromRgb(int r, int g, int b) {
    return 0xFF000000u | (Argb(r & 0xFF) << 16) | (Argb(g & 0xFF) << 8) | Argb(b & 0xFF);
}

// Rounds half up, as the reference figures were produced.
double roundHalfUp(double x);
double sanitizeDegrees(double degrees);
int sanitizeDegrees(int degrees);

// An sRGB channel (0..255) to linear RGB (0..100) and back (rounded, clamped).
double linearized(int rgbComponent);
int delinearized(double rgbComponent);
// The same without rounding: fractional channel values in and out.
double trueLinearized(double rgbComponent);
double trueDelinearized(double rgbComponent);
Argb argbFromLinrgb(const Vec3 &linrgb);

double yFromLstar(double lstar);
double lstarFromY(double y);
double lstarFromArgb(Argb argb);
Argb argbFromLstar(double lstar);
Vec3 xyzFromArgb(Argb argb);
Vec3 labFromArgb(Argb argb);

// Contrast ratio of two L* tones (1..21), and the tones that reach a ratio
// against a given tone (-1 when none can).
double ratioOfTones(double toneA, double toneB);
double lighterTone(double tone, double ratio);
double darkerTone(double tone, double ratio);
double lighterToneUnsafe(double tone, double ratio);
double darkerToneUnsafe(double tone, double ratio);

} // namespace kerravo::color
