/*
 * Finds the sRGB colour for a hue, chroma and tone, and measures those three values from an ARGB
 * colour. solveHct answers greys and the ends of the tone scale directly, then tries findResultByJ
 * for the exact chroma, and falls back on bisectToLimit when the gamut does not hold it. The
 * fallback keeps luminance and hue and gives up chroma. An Hct built from three values is measured
 * again from the solved colour, so its getters can differ slightly, or in chroma widely, from what
 * was asked for.
 */
#include "ui/shell/theme/hct.h"

#include "ui/shell/theme/cam16.h"

#include <array>
#include <cmath>
#include <numbers>

namespace kerravo::color {

namespace {

using Mat3 = std::array<Vec3, 3>;

constexpr double kPi = std::numbers::pi;
// Luminance weights of linear sRGB; they add up to 1, so Y runs over the same 0..100 as the
// channels.
constexpr Vec3 kYFromLinrgb{0.2126, 0.7152, 0.0722};

// Treats v as a column vector: each result is a row of m times v, although v is passed first.
Vec3 multiply(const Vec3 &v, const Mat3 &m) {
    return {v[0] * m[0][0] + v[1] * m[0][1] + v[2] * m[0][2],
            v[0] * m[1][0] + v[1] * m[1][1] + v[2] * m[1][2],
            v[0] * m[2][0] + v[1] * m[2][1] + v[2] * m[2][2]};
}

// Linear RGB (0..100) straight to the discounted, luminance-scaled cone
// responses of the standard viewing conditions, and back. These are fixed
// figures of the solver, written out to the digits it was tuned with.
constexpr Mat3 kScaledDiscountFromLinrgb{{
    {0.001200833568784504, 0.002389694492170889, 0.0002795742885861124},
    {0.0005891086651375999, 0.0029785502573438758, 0.0003270666104008398},
    {0.00010146692491640572, 0.0005364214359186694, 0.0032979401770712076},
}};

constexpr Mat3 kLinrgbFromScaledDiscount{{
    {1373.2198709594231, -1100.4251190754821, -7.278681089101213},
    {-271.815969077903, 559.6580465940733, -32.46047482791194},
    {1.9622899599665666, -57.173814538844006, 308.7233197812385},
}};

// The linear values at which an sRGB channel's rounded value changes:
// linearized(i + 0.5) for i = 0..254.
const std::array<double, 255> &criticalPlanes() {
    // Filled on the first call and shared by later ones.
    static const std::array<double, 255> planes = [] {
        std::array<double, 255> values{};
        for (int i = 0; i < 255; ++i)
            values[i] = trueLinearized(i + 0.5);
        return values;
    }();
    return planes;
}

double signum(double x) {
    return x < 0 ? -1.0 : x == 0 ? 0.0 : 1.0;
}

// fmod keeps the sign of its operand, so four full turns are added first: -pi/2 comes out as
// 3pi/2. Angles below -8pi would stay negative.
double sanitizeRadians(double angle) {
    return std::fmod(angle + kPi * 8.0, kPi * 2.0);
}

// The sign is taken off before pow and put back after it, because a negative base with a
// fractional exponent gives NaN. The result stays between -400 and 400.
double chromaticAdaptation(double component) {
    const double af = std::pow(std::abs(component), 0.42);
    return signum(component) * 400.0 * af / (af + 27.13);
}

// Returns radians in -pi..pi, so two hues must be compared with areInCyclicOrder and not with a
// plain less-than.
double hueOf(const Vec3 &linrgb) {
    const Vec3 scaled = multiply(linrgb, kScaledDiscountFromLinrgb);
    const double rA = chromaticAdaptation(scaled[0]);
    const double gA = chromaticAdaptation(scaled[1]);
    const double bA = chromaticAdaptation(scaled[2]);
    const double a = (11.0 * rA + -12.0 * gA + bA) / 11.0;
    const double b = (rA + gA - 2.0 * bA) / 9.0;
    return std::atan2(b, a);
}

// True when turning upwards from a meets b before c, also across the wrap: for 350, 10 and 30
// degrees the distances are 20 and 40. Equal b and c give false.
bool areInCyclicOrder(double a, double b, double c) {
    return sanitizeRadians(b - a) < sanitizeRadians(c - a);
}

// The two points must differ on this axis, or t divides by zero; bisectToLimit skips such axes.
// Both ends have the same luminance, so the point between them has it too.
Vec3 setCoordinate(const Vec3 &source, double coordinate, const Vec3 &target, int axis) {
    const double t = (coordinate - source[axis]) / (target[axis] - source[axis]);
    return {source[0] + (target[0] - source[0]) * t, source[1] + (target[1] - source[1]) * t,
            source[2] + (target[2] - source[2]) * t};
}

bool isBounded(double x) {
    return 0.0 <= x && x <= 100.0;
}

// The n-th of the 12 points where the plane of luminance y meets an edge of
// the RGB cube, or (-1,-1,-1) when it misses that edge.
Vec3 nthVertex(double y, int n) {
    // Each block of four edges leaves one channel free: red for 0..3, green for 4..7, blue for
    // 8..11. For y = 50 and n = 6, blue is 100 and red 0, so green is (50 - 7.22) / 0.7152, about
    // 59.8.
    const double kR = kYFromLinrgb[0];
    const double kG = kYFromLinrgb[1];
    const double kB = kYFromLinrgb[2];
    const double coordA = n % 4 <= 1 ? 0.0 : 100.0;
    const double coordB = n % 2 == 0 ? 0.0 : 100.0;
    if (n < 4) {
        const double g = coordA, b = coordB;
        const double r = (y - g * kG - b * kB) / kR;
        return isBounded(r) ? Vec3{r, g, b} : Vec3{-1.0, -1.0, -1.0};
    }
    if (n < 8) {
        const double b = coordA, r = coordB;
        const double g = (y - r * kR - b * kB) / kG;
        return isBounded(g) ? Vec3{r, g, b} : Vec3{-1.0, -1.0, -1.0};
    }
    const double r = coordA, g = coordB;
    const double b = (y - r * kR - g * kG) / kB;
    return isBounded(b) ? Vec3{r, g, b} : Vec3{-1.0, -1.0, -1.0};
}

// Finds the two neighbouring vertices whose hues enclose the target. The first vertex found serves
// as both ends, and each later one that lies between the ends replaces one of them.
std::array<Vec3, 2> bisectToSegment(double y, double targetHue) {
    Vec3 left{-1.0, -1.0, -1.0};
    Vec3 right = left;
    double leftHue = 0.0;
    double rightHue = 0.0;
    bool initialized = false;
    bool uncut = true;
    for (int n = 0; n < 12; ++n) {
        const Vec3 mid = nthVertex(y, n);
        if (mid[0] < 0)
            continue;
        const double midHue = hueOf(mid);
        if (!initialized) {
            left = right = mid;
            leftHue = rightHue = midHue;
            initialized = true;
            continue;
        }
        // While both ends are the same vertex no hue lies between them, so uncut lets the second
        // vertex through without the test.
        if (uncut || areInCyclicOrder(leftHue, midHue, rightHue)) {
            uncut = false;
            if (areInCyclicOrder(leftHue, targetHue, midHue)) {
                right = mid;
                rightHue = midHue;
            } else {
                left = mid;
                leftHue = midHue;
            }
        }
    }
    return {left, right};
}

Vec3 midpoint(const Vec3 &a, const Vec3 &b) {
    return {(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2};
}

// Plane i sits at channel value i + 0.5. For 100.2 the plane below is 99, at 99.5, and the plane
// above is 100, at 100.5.
int criticalPlaneBelow(double x) {
    return int(std::floor(x - 0.5));
}
int criticalPlaneAbove(double x) {
    return int(std::ceil(x - 0.5));
}

// The colour on the gamut's surface with the target hue: narrows the segment
// by the channel values where rounding changes, one channel at a time.
Vec3 bisectToLimit(double y, double targetHue) {
    const auto segment = bisectToSegment(y, targetHue);
    Vec3 left = segment[0];
    double leftHue = hueOf(left);
    Vec3 right = segment[1];
    for (int axis = 0; axis < 3; ++axis) {
        if (left[axis] == right[axis])
            continue;
        int lPlane;
        int rPlane;
        // Each end is rounded outwards, so the planes enclose the whole segment whichever way the
        // channel runs.
        if (left[axis] < right[axis]) {
            lPlane = criticalPlaneBelow(trueDelinearized(left[axis]));
            rPlane = criticalPlaneAbove(trueDelinearized(right[axis]));
        } else {
            lPlane = criticalPlaneAbove(trueDelinearized(left[axis]));
            rPlane = criticalPlaneBelow(trueDelinearized(right[axis]));
        }
        for (int i = 0; i < 8; ++i) {
            // Once the planes are neighbours, the channel rounds to one value between them and
            // more halving changes nothing. The outer planes can be -1 or 255, which have no table
            // entry, but the middle of two planes at least 2 apart lies strictly between them,
            // within 0..254.
            if (std::abs(rPlane - lPlane) <= 1)
                break;
            const int mPlane = int(std::floor((lPlane + rPlane) / 2.0));
            const Vec3 mid = setCoordinate(left, criticalPlanes()[mPlane], right, axis);
            const double midHue = hueOf(mid);
            if (areInCyclicOrder(leftHue, targetHue, midHue)) {
                right = mid;
                rPlane = mPlane;
            } else {
                left = mid;
                leftHue = midHue;
                lPlane = mPlane;
            }
        }
    }
    return midpoint(left, right);
}

// Undoes chromaticAdaptation. Magnitudes above 400 have no inverse; their negative quotient is
// raised to 0.
double inverseChromaticAdaptation(double adapted) {
    const double adaptedAbs = std::abs(adapted);
    const double base = std::max(0.0, 27.13 * adaptedAbs / (400.0 - adaptedAbs));
    return signum(adapted) * std::pow(base, 1.0 / 0.42);
}

// Newton's method on J for a colour of exactly this hue and chroma; 0 when
// it falls outside the gamut.
Argb findResultByJ(double hueRadians, double chroma, double y) {
    double j = std::sqrt(y) * 11.0;
    const ViewingConditions &vc = ViewingConditions::standard();
    const double tInnerCoeff = 1.0 / std::pow(1.64 - std::pow(0.29, vc.n), 0.73);
    const double eHue = 0.25 * (std::cos(hueRadians + 2.0) + 3.8);
    const double p1 = eHue * (50000.0 / 13.0) * vc.nc * vc.ncb;
    const double hSin = std::sin(hueRadians);
    const double hCos = std::cos(hueRadians);
    for (int round = 0; round < 5; ++round) {
        const double jNormalized = j / 100.0;
        // Avoids dividing by zero at J = 0.
        const double alpha = chroma == 0.0 || j == 0.0 ? 0.0 : chroma / std::sqrt(jNormalized);
        const double t = std::pow(alpha * tInnerCoeff, 1.0 / 0.9);
        const double ac = vc.aw * std::pow(jNormalized, 1.0 / vc.c / vc.z);
        const double p2 = ac / vc.nbb;
        const double gamma = 23.0 * (p2 + 0.305) * t / (23.0 * p1 + 11.0 * t * hCos + 108.0 * t * hSin);
        const double a = gamma * hCos;
        const double b = gamma * hSin;
        const double rA = (460.0 * p2 + 451.0 * a + 288.0 * b) / 1403.0;
        const double gA = (460.0 * p2 - 891.0 * a - 261.0 * b) / 1403.0;
        const double bA = (460.0 * p2 - 220.0 * a - 6300.0 * b) / 1403.0;
        const Vec3 scaled{inverseChromaticAdaptation(rA), inverseChromaticAdaptation(gA),
                          inverseChromaticAdaptation(bA)};
        const Vec3 linrgb = multiply(scaled, kLinrgbFromScaledDiscount);
        // A negative channel is outside the gamut; the 0 sends solveHct on to bisectToLimit.
        if (linrgb[0] < 0 || linrgb[1] < 0 || linrgb[2] < 0)
            return 0;
        const double fnj =
            kYFromLinrgb[0] * linrgb[0] + kYFromLinrgb[1] * linrgb[1] + kYFromLinrgb[2] * linrgb[2];
        if (fnj <= 0)
            return 0;
        // The fifth round is accepted even if Y is still off by more than 0.002. The limit of
        // 100.01 below leaves room for rounding error at full channels.
        if (round == 4 || std::abs(fnj - y) < 0.002) {
            if (linrgb[0] > 100.01 || linrgb[1] > 100.01 || linrgb[2] > 100.01)
                return 0;
            return argbFromLinrgb(linrgb);
        }
        // Newton step on the square root of Y, which is nearly linear in J.
        j = j - (fnj - y) * j / (2 * fnj);
    }
    return 0;
}

} // namespace

Argb solveHct(double hueDegrees, double chroma, double lstar) {
    // Without chroma the hue means nothing, and at the ends of the scale only black or white is
    // left, so the tone alone decides.
    if (chroma < 0.0001 || lstar < 0.0001 || lstar > 99.9999)
        return argbFromLstar(lstar);
    hueDegrees = sanitizeDegrees(hueDegrees);
    const double hueRadians = hueDegrees / 180.0 * kPi;
    const double y = yFromLstar(lstar);
    const Argb exact = findResultByJ(hueRadians, chroma, y);
    if (exact != 0)
        return exact;
    return argbFromLinrgb(bisectToLimit(y, hueRadians));
}

// The given value is stored as it is, so toArgb returns it with its alpha.
Hct::Hct(Argb argb) : argb_(argb) {
    const Cam16 cam = Cam16::fromArgb(argb);
    hue_ = cam.hue;
    chroma_ = cam.chroma;
    tone_ = lstarFromArgb(argb);
}

Hct Hct::fromArgb(Argb argb) {
    return Hct(argb);
}

Hct Hct::from(double hue, double chroma, double tone) {
    return Hct(solveHct(hue, chroma, tone));
}

} // namespace kerravo::color
