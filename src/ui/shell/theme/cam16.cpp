/*
 * Converts an sRGB colour into CAM16 hue, chroma, lightness and the related correlates.
 * ViewingConditions::make does the work that depends on the surroundings alone, and standard keeps
 * one such result for the whole process. Cam16::fromArgb then takes a colour through linear RGB,
 * XYZ and cone responses, adapts and compresses these with the stored factors, and derives the
 * correlates from them. The matrix and the compression appear in both functions and must stay the
 * same, since lightness is measured against the white computed in make.
 */
#include "ui/shell/theme/cam16.h"

#include <cmath>
#include <numbers>

namespace kerravo::color {

namespace {

double lerp(double start, double stop, double amount) {
    return (1.0 - amount) * start + amount * stop;
}

double signum(double x) {
    return x < 0 ? -1.0 : x == 0 ? 0.0 : 1.0;
}

} // namespace

// Expects a background L* above 0: at 0 the ratio n is 0 and nbb would divide by zero.
ViewingConditions ViewingConditions::make(const Vec3 &whitePoint, double adaptingLuminance,
                                          double backgroundLstar, double surround,
                                          bool discountingIlluminant) {
    const Vec3 &xyz = whitePoint;
    const double rW = xyz[0] * 0.401288 + xyz[1] * 0.650173 + xyz[2] * -0.051461;
    const double gW = xyz[0] * -0.250268 + xyz[1] * 1.204414 + xyz[2] * 0.045854;
    const double bW = xyz[0] * -0.002079 + xyz[1] * 0.048952 + xyz[2] * 0.953127;
    // An average surround of 2.0 gives f = 1.0, and c then takes the upper end of its range, 0.69.
    const double f = 0.8 + surround / 10.0;
    const double c = f >= 0.9 ? lerp(0.59, 0.69, (f - 0.9) * 10.0) : lerp(0.525, 0.59, (f - 0.8) * 10.0);
    double d =
        discountingIlluminant ? 1.0 : f * (1.0 - (1.0 / 3.6) * std::exp((-adaptingLuminance - 42.0) / 92.0));
    d = d > 1.0 ? 1.0 : d < 0.0 ? 0.0 : d;
    const double nc = f;
    // d blends between no adaptation and full adaptation. At d = 0 each factor is 1; at d = 1 it
    // is 100 / rW and so on, which brings the white point to 100 in each channel.
    const Vec3 rgbD{d * (100.0 / rW) + 1.0 - d, d * (100.0 / gW) + 1.0 - d, d * (100.0 / bW) + 1.0 - d};
    const double k = 1.0 / (5.0 * adaptingLuminance + 1.0);
    const double k4 = k * k * k * k;
    const double k4F = 1.0 - k4;
    const double fl = k4 * adaptingLuminance + 0.1 * k4F * k4F * std::cbrt(5.0 * adaptingLuminance);
    // Background luminance relative to white: L* 50 has Y of about 18.4, so n is about 0.184 and z
    // about 1.91.
    const double n = yFromLstar(backgroundLstar) / whitePoint[1];
    const double z = 1.48 + std::sqrt(n);
    const double nbb = 0.725 / std::pow(n, 0.2);
    const double ncb = nbb;
    const Vec3 rgbAFactors{std::pow(fl * rgbD[0] * rW / 100.0, 0.42),
                           std::pow(fl * rgbD[1] * gW / 100.0, 0.42),
                           std::pow(fl * rgbD[2] * bW / 100.0, 0.42)};
    const Vec3 rgbA{400.0 * rgbAFactors[0] / (rgbAFactors[0] + 27.13),
                    400.0 * rgbAFactors[1] / (rgbAFactors[1] + 27.13),
                    400.0 * rgbAFactors[2] / (rgbAFactors[2] + 27.13)};
    const double aw = (2.0 * rgbA[0] + rgbA[1] + 0.05 * rgbA[2]) * nbb;
    return ViewingConditions{n, aw, nbb, ncb, c, nc, rgbD, fl, std::pow(fl, 0.25), z};
}

const ViewingConditions &ViewingConditions::standard() {
    // Built on the first call and shared afterwards. The adapting luminance comes to about 11.7.
    static const ViewingConditions conditions = make(
        {95.047, 100.0, 108.883}, (200.0 / std::numbers::pi) * yFromLstar(50.0) / 100.0, 50.0, 2.0, false);
    return conditions;
}

Cam16 Cam16::fromArgb(Argb argb, const ViewingConditions &vc) {
    const double red = linearized(redOf(argb));
    const double green = linearized(greenOf(argb));
    const double blue = linearized(blueOf(argb));
    const double x = 0.41233895 * red + 0.35762064 * green + 0.18051042 * blue;
    const double y = 0.2126 * red + 0.7152 * green + 0.0722 * blue;
    const double z = 0.01932141 * red + 0.11916382 * green + 0.95034478 * blue;

    const double rC = 0.401288 * x + 0.650173 * y - 0.051461 * z;
    const double gC = -0.250268 * x + 1.204414 * y + 0.045854 * z;
    const double bC = -0.002079 * x + 0.048952 * y + 0.953127 * z;

    const double rD = vc.rgbD[0] * rC;
    const double gD = vc.rgbD[1] * gC;
    const double bD = vc.rgbD[2] * bC;

    // The power is taken of the magnitude and the sign is put back below, because a negative base
    // with a fractional exponent gives NaN.
    const double rAF = std::pow(vc.fl * std::abs(rD) / 100.0, 0.42);
    const double gAF = std::pow(vc.fl * std::abs(gD) / 100.0, 0.42);
    const double bAF = std::pow(vc.fl * std::abs(bD) / 100.0, 0.42);

    // The quotient stays under 1, so a response never reaches 400 however bright the input.
    const double rA = signum(rD) * 400.0 * rAF / (rAF + 27.13);
    const double gA = signum(gD) * 400.0 * gAF / (gAF + 27.13);
    const double bA = signum(bD) * 400.0 * bAF / (bAF + 27.13);

    const double a = (11.0 * rA + -12.0 * gA + bA) / 11.0;
    const double b = (rA + gA - 2.0 * bA) / 9.0;
    const double u = (20.0 * rA + 20.0 * gA + 21.0 * bA) / 20.0;
    const double p2 = (40.0 * rA + 20.0 * gA + bA) / 20.0;

    // atan2 returns -180 ... 180 degrees; negative angles move up one turn, so -30 becomes 330.
    const double atanDegrees = std::atan2(b, a) * 180.0 / std::numbers::pi;
    const double hue = atanDegrees < 0      ? atanDegrees + 360.0
                       : atanDegrees >= 360 ? atanDegrees - 360.0
                                            : atanDegrees;

    const double ac = p2 * vc.nbb;
    // p2 weighs the channels as aw does for white, so white comes out at about 100 and black at 0.
    const double j = 100.0 * std::pow(ac / vc.aw, vc.c * vc.z);
    const double q = (4.0 / vc.c) * std::sqrt(j / 100.0) * (vc.aw + 4.0) * vc.fLRoot;
    const double huePrime = hue < 20.14 ? hue + 360.0 : hue;
    const double eHue = 0.25 * (std::cos(huePrime * std::numbers::pi / 180.0 + 2.0) + 3.8);
    const double p1 = 50000.0 / 13.0 * eHue * vc.nc * vc.ncb;
    // The 0.305 keeps the divisor above zero for black, where a, b and u are all 0 and t becomes
    // 0.
    const double t = p1 * std::sqrt(a * a + b * b) / (u + 0.305);
    // alpha does not yet contain the lightness. Chroma multiplies it in, while s is taken from
    // alpha directly.
    const double alpha = std::pow(t, 0.9) * std::pow(1.64 - std::pow(0.29, vc.n), 0.73);
    const double chroma = alpha * std::sqrt(j / 100.0);
    const double m = chroma * vc.fLRoot;
    const double s = 50.0 * std::sqrt((alpha * vc.c) / (vc.aw + 4.0));
    return Cam16{hue, chroma, j, q, m, s};
}

} // namespace kerravo::color
