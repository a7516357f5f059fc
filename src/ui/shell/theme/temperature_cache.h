#pragma once

// Colour temperature of the hues at one chroma and tone, warm (orange) to
// cool (blue), used to pick the complement and the analogous colours of a
// seed.

#include "ui/shell/theme/hct.h"

#include <vector>

namespace kerravo::color {

class TemperatureCache {
public:
    explicit TemperatureCache(const Hct &input);

    // The colour of the other temperature half closest to the inverse of the
    // input's relative temperature.
    Hct complement() const;
    // `count` colours of evenly spaced temperature, the input in the middle;
    // the hue circle is cut into `divisions` steps of equal temperature change.
    std::vector<Hct> analogous(int count = 5, int divisions = 12) const;

    static double rawTemperature(Argb color);

private:
    double relativeTemperature(int index) const;

    // Indices 0..360 are the hues at the input's chroma and tone; 361 is the input.
    static constexpr int kInput = 361;
    Hct input_;
    // Colours only: the few answers are turned into Hct when asked for.
    std::vector<Argb> colors_;
    std::vector<double> temps_;
    int coldest_ = 0;
    int warmest_ = 0;
};

} // namespace kerravo::color
