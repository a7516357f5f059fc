/*
 * Builds a table of colours around the hue circle at the input's chroma and tone, with a
 * temperature for each, and answers colour-harmony questions from it. The constructor does the
 * costly work once; the const queries afterwards read the tables only. complement() searches the
 * arc across from the input for the mirrored temperature, while analogous() walks the circle in
 * steps of equal temperature change. Both use the rounded hue as a table index.
 */
#include "ui/shell/theme/temperature_cache.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

namespace kerravo::color {

namespace {

// Tells whether an angle lies on the arc that runs upward from a to b, ends included. When a is
// not below b the arc passes through 0: from 300 to 20, both 350 and 10 are inside and 100 is not.
bool isBetween(double angle, double a, double b) {
    if (a < b)
        return a <= angle && angle <= b;
    return a <= angle || angle <= b;
}

} // namespace

TemperatureCache::TemperatureCache(const Hct &input) : input_(input) {
    colors_.reserve(kInput + 1);
    for (int hue = 0; hue <= 360; ++hue)
        colors_.push_back(solveHct(hue, input.chroma(), input.tone()));
    // Must come after the 361 hues, so that it lands at index kInput. It is sorted with them,
    // which keeps its relative temperature within 0 to 1.
    colors_.push_back(input.toArgb());
    temps_.reserve(colors_.size());
    for (Argb color : colors_)
        temps_.push_back(rawTemperature(color));
    // The coldest and warmest of a stable sort by temperature: on equal
    // temperatures the earlier hue is the colder one.
    std::vector<int> order(colors_.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [this](int a, int b) { return temps_[a] < temps_[b]; });
    coldest_ = order.front();
    warmest_ = order.back();
}

// A cosine over the Lab hue, highest at 50 degrees and lowest at 230, and stronger with chroma. A
// grey of zero chroma gives -0.5.
double TemperatureCache::rawTemperature(Argb color) {
    const Vec3 lab = labFromArgb(color);
    const double hue = sanitizeDegrees(std::atan2(lab[2], lab[1]) * 180.0 / std::numbers::pi);
    const double chroma = std::sqrt(lab[1] * lab[1] + lab[2] * lab[2]);
    return -0.5 +
           0.02 * std::pow(chroma, 1.07) * std::cos(sanitizeDegrees(hue - 50.0) * std::numbers::pi / 180.0);
}

double TemperatureCache::relativeTemperature(int index) const {
    const double range = temps_[warmest_] - temps_[coldest_];
    const double differenceFromColdest = temps_[index] - temps_[coldest_];
    // White and black have one temperature only.
    if (range == 0.0)
        return 0.5;
    return differenceFromColdest / range;
}

Hct TemperatureCache::complement() const {
    const double coldestHue = Hct::fromArgb(colors_[coldest_]).hue();
    const double coldestTemp = temps_[coldest_];
    const double warmestHue = Hct::fromArgb(colors_[warmest_]).hue();
    const double warmestTemp = temps_[warmest_];
    const double range = warmestTemp - coldestTemp;
    const bool startHueIsColdestToWarmest = isBetween(input_.hue(), coldestHue, warmestHue);
    // The search takes the arc the input is not on: an input between coldest and warmest is
    // answered from the arc running from warmest to coldest.
    const double startHue = startHueIsColdestToWarmest ? warmestHue : coldestHue;
    const double endHue = startHueIsColdestToWarmest ? coldestHue : warmestHue;
    double smallestError = 1000.0;
    int answer = int(roundHalfUp(input_.hue()));
    // An input at 0.3 looks for the hue nearest 0.7.
    const double complementRelativeTemp = 1.0 - relativeTemperature(kInput);
    for (double hueAddend = 0.0; hueAddend <= 360.0; hueAddend += 1.0) {
        const double hue = sanitizeDegrees(startHue + hueAddend);
        if (!isBetween(hue, startHue, endHue))
            continue;
        const int possible = int(roundHalfUp(hue));
        // With a zero range this is NaN, no comparison below succeeds, and the answer stays the
        // input's own rounded hue.
        const double relativeTemp = (temps_[possible] - coldestTemp) / range;
        const double error = std::abs(complementRelativeTemp - relativeTemp);
        if (error < smallestError) {
            smallestError = error;
            answer = possible;
        }
    }
    return Hct::fromArgb(colors_[answer]);
}

std::vector<Hct> TemperatureCache::analogous(int count, int divisions) const {
    const int startHue = int(roundHalfUp(input_.hue()));
    const int startIndex = startHue;
    double lastTemp = relativeTemperature(startIndex);
    std::vector<int> allColors{startIndex};

    // The first pass sums the temperature changes, up or down, around the circle; the second needs
    // that total to size its steps. A total of 6 over 12 divisions makes a step of 0.5.
    double absoluteTotalTempDelta = 0.0;
    for (int i = 0; i < 360; ++i) {
        const int hue = sanitizeDegrees(startHue + i);
        const double temp = relativeTemperature(hue);
        absoluteTotalTempDelta += std::abs(temp - lastTemp);
        lastTemp = temp;
    }

    int hueAddend = 1;
    const double tempStep = absoluteTotalTempDelta / divisions;
    double totalTempDelta = 0.0;
    lastTemp = relativeTemperature(startIndex);
    while (int(allColors.size()) < divisions) {
        const int hue = sanitizeDegrees(startHue + hueAddend);
        const double temp = relativeTemperature(hue);
        totalTempDelta += std::abs(temp - lastTemp);
        bool indexSatisfied = totalTempDelta >= allColors.size() * tempStep;
        int indexAddend = 1;
        // A hue may stand for several steps when the temperature jumps (and
        // for all of them where it cannot change, as for white and black).
        while (indexSatisfied && int(allColors.size()) < divisions) {
            allColors.push_back(hue);
            indexSatisfied = totalTempDelta >= (allColors.size() + indexAddend) * tempStep;
            ++indexAddend;
        }
        lastTemp = temp;
        ++hueAddend;
        if (hueAddend > 360) {
            while (int(allColors.size()) < divisions)
                allColors.push_back(hue);
            break;
        }
    }

    const int size = int(allColors.size());
    // The remainder of a negative number is negative in C++, so it is lifted first: with 12
    // entries, -1 becomes 11.
    auto wrap = [size](int index) {
        while (index < 0)
            index += size;
        return index % size;
    };
    std::vector<Hct> answers{input_};
    // A count of 5 puts two colours on each side of the input; a count of 4 puts one before and
    // two after.
    const int increaseHueCount = int(std::floor((count - 1) / 2.0));
    for (int i = 1; i < increaseHueCount + 1; ++i)
        answers.insert(answers.begin(), Hct::fromArgb(colors_[allColors[wrap(-i)]]));
    const int decreaseHueCount = count - increaseHueCount - 1;
    for (int i = 1; i < decreaseHueCount + 1; ++i)
        answers.push_back(Hct::fromArgb(colors_[allColors[wrap(i)]]));
    return answers;
}

} // namespace kerravo::color
