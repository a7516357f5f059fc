/*
 * Converts colours between packed ARGB, linear RGB, XYZ, L*a*b* and tone, and finds tones that
 * reach a given contrast. Linear components, Y and tone all run from 0 to 100, while ARGB
 * components run from 0 to 255. The contrast functions go from tone to luminance, solve the ratio
 * there and come back to tone, with -1 as the answer when no tone fits.
 */
#include "ui/shell/theme/color_utils.h"

#include <algorithm>
#include <cmath>

namespace kerravo::color {

namespace {

// The curve and the straight line of labF meet at this value: kKappa * kEpsilon is 8, and (8 + 16)
// / 116 equals 6/29, the cube root of kEpsilon.
constexpr double kEpsilon = 216.0 / 24389.0;
constexpr double kKappa = 24389.0 / 27.0;
constexpr Vec3 kWhitePointD65{95.047, 100.0, 108.883};

double labF(double t) {
    if (t > kEpsilon)
        return std::pow(t, 1.0 / 3.0);
    return (kKappa * t + 16.0) / 116.0;
}

// Inverse of labF. The cube is compared with kEpsilon, so each value goes back through the branch
// it came from.
double labInvf(double ft) {
    const double ft3 = ft * ft * ft;
    if (ft3 > kEpsilon)
        return ft3;
    return (116.0 * ft - 16.0) / kKappa;
}

// The order of the arguments does not matter. The result runs from 1 for equal luminances to (100
// + 5) / (0 + 5) = 21 for white on black.
double ratioOfYs(double y1, double y2) {
    const double lighter = std::max(y1, y2);
    const double darker = lighter == y2 ? y1 : y2;
    return (lighter + 5.0) / (darker + 5.0);
}

} // namespace

// Halves go up for negative numbers too: -2.5 becomes -2, where std::round would give -3.
double roundHalfUp(double x) {
    return std::floor(x + 0.5);
}

// fmod keeps the sign of its input, so -30 needs the extra turn to become 330. The result lies in
// 0 ... 360.
double sanitizeDegrees(double degrees) {
    degrees = std::fmod(degrees, 360.0);
    if (degrees < 0)
        degrees += 360.0;
    return degrees;
}

int sanitizeDegrees(int degrees) {
    degrees %= 360;
    if (degrees < 0)
        degrees += 360;
    return degrees;
}

// Components up to 10 take the straight part near black, since 10 / 255 is about 0.039.
double trueLinearized(double rgbComponent) {
    const double normalized = rgbComponent / 255.0;
    if (normalized <= 0.040449936)
        return normalized / 12.92 * 100.0;
    return std::pow((normalized + 0.055) / 1.055, 2.4) * 100.0;
}

double trueDelinearized(double rgbComponent) {
    const double normalized = rgbComponent / 100.0;
    double value;
    if (normalized <= 0.0031308)
        value = normalized * 12.92;
    else
        value = 1.055 * std::pow(normalized, 1.0 / 2.4) - 0.055;
    return value * 255.0;
}

double linearized(int rgbComponent) {
    return trueLinearized(rgbComponent);
}

// Linear values outside 0 ... 100 come from colours sRGB cannot show; the clamp brings them to the
// nearest end of the channel.
int delinearized(double rgbComponent) {
    return std::clamp(int(roundHalfUp(trueDelinearized(rgbComponent))), 0, 255);
}

Argb argbFromLinrgb(const Vec3 &linrgb) {
    return argbFromRgb(delinearized(linrgb[0]), delinearized(linrgb[1]), delinearized(linrgb[2]));
}

double yFromLstar(double lstar) {
    return 100.0 * labInvf((lstar + 16.0) / 116.0);
}

double lstarFromY(double y) {
    return labF(y / 100.0) * 116.0 - 16.0;
}

Vec3 xyzFromArgb(Argb argb) {
    const double r = linearized(redOf(argb));
    const double g = linearized(greenOf(argb));
    const double b = linearized(blueOf(argb));
    return {0.41233895 * r + 0.35762064 * g + 0.18051042 * b, 0.2126 * r + 0.7152 * g + 0.0722 * b,
            0.01932141 * r + 0.11916382 * g + 0.95034478 * b};
}

double lstarFromArgb(Argb argb) {
    return 116.0 * labF(xyzFromArgb(argb)[1] / 100.0) - 16.0;
}

Argb argbFromLstar(double lstar) {
    const int component = delinearized(yFromLstar(lstar));
    return argbFromRgb(component, component, component);
}

// Dividing by the white point makes all three ratios about 1 for white, which gives L* 100 with a*
// and b* near 0.
Vec3 labFromArgb(Argb argb) {
    const Vec3 xyz = xyzFromArgb(argb);
    const double fx = labF(xyz[0] / kWhitePointD65[0]);
    const double fy = labF(xyz[1] / kWhitePointD65[1]);
    const double fz = labF(xyz[2] / kWhitePointD65[2]);
    return {116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

double ratioOfTones(double toneA, double toneB) {
    toneA = std::clamp(toneA, 0.0, 100.0);
    toneB = std::clamp(toneB, 0.0, 100.0);
    return ratioOfYs(yFromLstar(toneA), yFromLstar(toneB));
}

// For tone 0 and ratio 4.5 the lighter Y is 4.5 * 5 - 5 = 17.5, a tone of about 48.9, returned as
// 49.3. Tone 60 with ratio 7 would need a Y of about 227, so it gives -1.
double lighterTone(double tone, double ratio) {
    if (tone < 0.0 || tone > 100.0)
        return -1.0;
    const double darkY = yFromLstar(tone);
    const double lightY = ratio * (darkY + 5.0) - 5.0;
    const double realContrast = ratioOfYs(lightY, darkY);
    const double delta = std::abs(realContrast - ratio);
    if (realContrast < ratio && delta > 0.04)
        return -1.0;
    // A little headroom: the tone is rounded on its way to a colour.
    const double value = lstarFromY(lightY) + 0.4;
    if (value < 0.0 || value > 100.0)
        return -1.0;
    return value;
}

// For tone 100 and ratio 4.5 the darker Y is 105 / 4.5 - 5, about 18.3, which returns a tone of
// about 49.5. The ratio must not be 0.
double darkerTone(double tone, double ratio) {
    if (tone < 0.0 || tone > 100.0)
        return -1.0;
    const double lightY = yFromLstar(tone);
    const double darkY = (lightY + 5.0) / ratio - 5.0;
    const double realContrast = ratioOfYs(lightY, darkY);
    const double delta = std::abs(realContrast - ratio);
    if (realContrast < ratio && delta > 0.04)
        return -1.0;
    // The margin is subtracted here, so that rounding to a colour does not lose the contrast.
    const double value = lstarFromY(darkY) - 0.4;
    if (value < 0.0 || value > 100.0)
        return -1.0;
    return value;
}

// Falls back to white even where white misses the ratio: tone 60 with ratio 7 gives 100, a
// contrast of only about 3.2.
double lighterToneUnsafe(double tone, double ratio) {
    const double value = lighterTone(tone, ratio);
    return value < 0.0 ? 100.0 : value;
}

// Falls back to black in the same way, so callers get a usable tone but no promise of the
// contrast.
double darkerToneUnsafe(double tone, double ratio) {
    const double value = darkerTone(tone, ratio);
    return value < 0.0 ? 0.0 : value;
}

} // namespace kerravo::color
