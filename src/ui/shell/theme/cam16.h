#pragma once

// CAM16 colour appearance: the viewing conditions of an average sRGB screen and
// the appearance correlates of a colour seen under them.

#include "ui/shell/theme/color_utils.h"

namespace kerravo::color {

struct ViewingConditions {
    double n = 0;
    double aw = 0;
    double nbb = 0;
    double ncb = 0;
    double c = 0;
    double nc = 0;
    Vec3 rgbD{};
    double fl = 0;
    double fLRoot = 0;
    double z = 0;

    static ViewingConditions make(const Vec3 &whitePoint, double adaptingLuminance, double backgroundLstar,
                                  double surround, bool discountingIlluminant);
    // D65 white, 200/π·Y(L*50)/100 adapting luminance, L*50 background, average surround.
    static const ViewingConditions &standard();
};

struct Cam16 {
    double hue = 0;
    double chroma = 0;
    double j = 0;
    double q = 0;
    double m = 0;
    double s = 0;

    static Cam16 fromArgb(Argb argb, const ViewingConditions &conditions = ViewingConditions::standard());
};

} // namespace kerravo::color
