#pragma once

// A tonal palette: every tone (L* 0..100) of one hue at one chroma, the chroma
// reduced where the gamut holds less at that tone.

#include "ui/shell/theme/hct.h"

namespace kerravo::color {

class TonalPalette {
public:
    TonalPalette() = default;
    TonalPalette(double hue, double chroma) : hue_(hue), chroma_(chroma) {}
    static TonalPalette fromArgb(Argb argb);
    static TonalPalette fromHct(const Hct &hct) { return TonalPalette(hct.hue(), hct.chroma()); }

    double hue() const { return hue_; }
    double chroma() const { return chroma_; }
    Argb tone(double tone) const { return solveHct(hue_, chroma_, tone); }
    Hct hct(double tone) const { return Hct::fromArgb(this->tone(tone)); }

    bool operator==(const TonalPalette &) const = default;

private:
    double hue_ = 0;
    double chroma_ = 0;
};

} // namespace kerravo::color
