#pragma once

// HCT: CAM16 hue and chroma with L* as tone. A colour is built from the three
// by solving for the sRGB colour of that hue and tone with the chroma nearest
// the one asked for (chroma is reduced when the gamut has less).

#include "ui/shell/theme/color_utils.h"

namespace kerravo::color {

class Hct {
public:
    Hct() = default;
    static Hct fromArgb(Argb argb);
    static Hct from(double hue, double chroma, double tone);

    double hue() const { return hue_; }
    double chroma() const { return chroma_; }
    double tone() const { return tone_; }
    Argb toArgb() const { return argb_; }

private:
    explicit Hct(Argb argb);

    double hue_ = 0;
    double chroma_ = 0;
    double tone_ = 0;
    Argb argb_ = 0xFF000000;
};

// The sRGB colour closest to (hue, chroma, L*), without building an Hct.
Argb solveHct(double hueDegrees, double chroma, double lstar);

} // namespace kerravo::color
