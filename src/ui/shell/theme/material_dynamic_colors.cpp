// The rules that turn a dynamic scheme into colour roles: each role's palette,
// its preferred tone, the background it must stand out from and by what
// contrast ratio, and the pairs of roles that keep a tone distance.

#include "ui/shell/theme/color_scheme.h"
#include "ui/shell/theme/dislike_analyzer.h"

#include <algorithm>
#include <cmath>

namespace kerravo::color {

namespace {

// Stands for a palette in the rules, which are shared by all schemes and so cannot point into one;
// paletteOf looks up the scheme's own.
enum class Palette { primary, secondary, tertiary, neutral, neutralVariant, error };

using ToneFn = double (*)(const DynamicScheme &);
using BackgroundFn = ColorRole (*)(const DynamicScheme &);

// The order matters: roleA is the role nearer the background and roleB the one farther from it.
// delta is the least distance between them in tones. stayTogether decides whether both move when
// only roleB lands in 50..59.
struct ToneDeltaPair {
    ColorRole roleA;
    ColorRole roleB;
    double delta;
    bool stayTogether;
};

// Tone and background are functions because they depend on the scheme; the lambdas below capture
// nothing and so convert to plain function pointers. Without a background the preferred tone is
// used as it is. A rule with a pair must have a background, since resolvePair calls it without a
// check.
struct RoleRule {
    Palette palette;
    ToneFn tone;
    bool isBackground = false;
    BackgroundFn background = nullptr;
    // The contrast ratio wanted against the background, at standard contrast.
    double contrast = 0;
    // Both partners carry the same pair, so resolving either one runs the same calculation.
    std::optional<ToneDeltaPair> pair{};
};

bool isMonochrome(const DynamicScheme &s) {
    return s.variant == SchemeVariant::monochrome;
}

// Variants whose containers keep the seed's own tone and chroma.
bool isFidelity(const DynamicScheme &s) {
    return s.variant == SchemeVariant::fidelity || s.variant == SchemeVariant::content;
}

// Rounding comes first: 59.4 still prefers light text, while 59.5 counts as 60 and does not.
bool tonePrefersLightForeground(double tone) {
    return roundHalfUp(tone) < 60.0;
}

// The tone of a text colour on `bgTone` with at least `ratio`, light text
// preferred on backgrounds below tone 60.
double foregroundTone(double bgTone, double ratio) {
    // Either candidate may fall short of the ratio on a middle background, so the ratios they
    // really reach are measured before choosing.
    const double lighter = lighterToneUnsafe(bgTone, ratio);
    const double darker = darkerToneUnsafe(bgTone, ratio);
    const double lighterRatio = ratioOfTones(lighter, bgTone);
    const double darkerRatio = ratioOfTones(darker, bgTone);
    if (tonePrefersLightForeground(bgTone)) {
        // When both miss the ratio by nearly the same, light is kept even if dark is slightly
        // better: with 7 wanted, 4.50 for light beats 4.55 for dark.
        const bool negligibleDifference =
            std::abs(lighterRatio - darkerRatio) < 0.1 && lighterRatio < ratio && darkerRatio < ratio;
        return lighterRatio >= ratio || lighterRatio >= darkerRatio || negligibleDifference ? lighter
                                                                                            : darker;
    }
    return darkerRatio >= ratio || darkerRatio >= lighterRatio ? darker : lighter;
}

// The chroma of the palette is kept by walking the tone away from the start
// until the gamut holds it (or it stops growing).
double findDesiredChromaByTone(double hue, double chroma, double tone, bool byDecreasingTone) {
    // Returns a tone, not a colour. If the starting tone already holds the chroma, it comes back
    // unchanged.
    double answer = tone;
    Hct closest = Hct::from(hue, chroma, tone);
    if (closest.chroma() < chroma) {
        double chromaPeak = closest.chroma();
        while (closest.chroma() < chroma) {
            answer += byDecreasingTone ? -1.0 : 1.0;
            const Hct potential = Hct::from(hue, chroma, answer);
            // The chroma has started to fall, so going on would only lose more. The step has
            // already been added to answer, so the tone returned is the one just tried.
            if (chromaPeak > potential.chroma())
                break;
            // Solved colours have 8-bit channels and seldom hit a chroma exactly, so within 0.4
            // counts as reached.
            if (std::abs(potential.chroma() - chroma) < 0.4)
                break;
            if (std::abs(potential.chroma() - chroma) < std::abs(closest.chroma() - chroma))
                closest = potential;
            chromaPeak = std::max(chromaPeak, potential.chroma());
        }
    }
    return answer;
}

// The value for dark schemes comes first: in the rules, dark(s, 80, 40) means 80 in a dark scheme
// and 40 in a light one.
double dark(const DynamicScheme &s, double darkTone, double lightTone) {
    return s.isDark ? darkTone : lightTone;
}

// The plain surface hardest to stand out from: surfaceBright, at 24, is the lightest surface
// container level or base in a dark scheme, and surfaceDim, at 87, the darkest in a light one.
// Contrast reached there also holds on the others.
ColorRole highestSurface(const DynamicScheme &s) {
    return s.isDark ? ColorRole::surfaceBright : ColorRole::surfaceDim;
}

// Declared ahead because lambdas in the rules table call it, while its body reads that table.
double rawTone(ColorRole role, const DynamicScheme &s);

// In all four pairs the container comes first, as the role nearer the background, and the accent
// must stay at least 10 tones away from it.
constexpr ToneDeltaPair primaryPair{ColorRole::primaryContainer, ColorRole::primary, 10, false};
constexpr ToneDeltaPair secondaryPair{ColorRole::secondaryContainer, ColorRole::secondary, 10, false};
constexpr ToneDeltaPair tertiaryPair{ColorRole::tertiaryContainer, ColorRole::tertiary, 10, false};
constexpr ToneDeltaPair errorPair{ColorRole::errorContainer, ColorRole::error, 10, false};

// The table is built on the first call and indexed by the role's value. A ColorRole without a set
// call would keep a null tone function, which the callers use unchecked, so a new role needs an
// entry. The lambdas run only once the table is finished, which is why they may reach rule again
// through rawTone.
const RoleRule &rule(ColorRole role) {
    using R = ColorRole;
    static const std::array<RoleRule, kColorRoleCount> rules = [] {
        std::array<RoleRule, kColorRoleCount> r{};
        auto set = [&r](R role, RoleRule value) { r[std::size_t(role)] = value; };

        set(R::primary,
            {Palette::primary,
             [](const DynamicScheme &s) { return isMonochrome(s) ? dark(s, 100, 0) : dark(s, 80, 40); }, true,
             highestSurface, 4.5, primaryPair});
        set(R::onPrimary,
            {Palette::primary,
             [](const DynamicScheme &s) { return isMonochrome(s) ? dark(s, 10, 90) : dark(s, 20, 100); },
             false, [](const DynamicScheme &) { return R::primary; }, 7});
        set(R::primaryContainer, {Palette::primary,
                                  [](const DynamicScheme &s) {
                                      if (isFidelity(s))
                                          return s.sourceColorHct.tone();
                                      return isMonochrome(s) ? dark(s, 85, 25) : dark(s, 30, 90);
                                  },
                                  true, highestSurface, 1, primaryPair});
        set(R::onPrimaryContainer, {Palette::primary,
                                    [](const DynamicScheme &s) {
                                        // Starts from the container's preferred tone, which
                                        // contrast or pairing may still move. resolve later checks
                                        // the answer against the container's final tone and picks
                                        // again if it falls below 4.5.
                                        if (isFidelity(s))
                                            return foregroundTone(rawTone(R::primaryContainer, s), 4.5);
                                        return isMonochrome(s) ? dark(s, 0, 100) : dark(s, 90, 30);
                                    },
                                    false, [](const DynamicScheme &) { return R::primaryContainer; }, 4.5});
        set(R::inversePrimary, {Palette::primary, [](const DynamicScheme &s) { return dark(s, 40, 80); },
                                false, [](const DynamicScheme &) { return R::inverseSurface; }, 4.5});

        set(R::secondary, {Palette::secondary, [](const DynamicScheme &s) { return dark(s, 80, 40); }, true,
                           highestSurface, 4.5, secondaryPair});
        set(R::onSecondary,
            {Palette::secondary,
             [](const DynamicScheme &s) { return isMonochrome(s) ? dark(s, 10, 100) : dark(s, 20, 100); },
             false, [](const DynamicScheme &) { return R::secondary; }, 7});
        set(R::secondaryContainer, {Palette::secondary,
                                    [](const DynamicScheme &s) {
                                        const double initial = dark(s, 30, 90);
                                        if (isMonochrome(s))
                                            return dark(s, 30, 85);
                                        if (!isFidelity(s))
                                            return initial;
                                        // Walks down from 90 in a light scheme and up from 30 in a
                                        // dark one, towards the middle tones, where the gamut
                                        // usually holds more chroma.
                                        return findDesiredChromaByTone(s.secondaryPalette.hue(),
                                                                       s.secondaryPalette.chroma(), initial,
                                                                       !s.isDark);
                                    },
                                    true, highestSurface, 1, secondaryPair});
        set(R::onSecondaryContainer,
            {Palette::secondary,
             [](const DynamicScheme &s) {
                 if (isMonochrome(s))
                     return dark(s, 90, 10);
                 if (!isFidelity(s))
                     return dark(s, 90, 30);
                 return foregroundTone(rawTone(R::secondaryContainer, s), 4.5);
             },
             false, [](const DynamicScheme &) { return R::secondaryContainer; }, 4.5});

        set(R::tertiary,
            {Palette::tertiary,
             [](const DynamicScheme &s) { return isMonochrome(s) ? dark(s, 90, 25) : dark(s, 80, 40); }, true,
             highestSurface, 4.5, tertiaryPair});
        set(R::onTertiary,
            {Palette::tertiary,
             [](const DynamicScheme &s) { return isMonochrome(s) ? dark(s, 10, 90) : dark(s, 20, 100); },
             false, [](const DynamicScheme &) { return R::tertiary; }, 7});
        set(R::tertiaryContainer,
            {Palette::tertiary,
             [](const DynamicScheme &s) {
                 if (isMonochrome(s))
                     return dark(s, 60, 49);
                 if (!isFidelity(s))
                     return dark(s, 30, 90);
                 // Takes the seed's tone unless the tertiary colour is disliked there: a dark
                 // yellow-green at tone 50 moves to about 70. Only the tone is used; hue and
                 // chroma still come from the palette.
                 return fixIfDisliked(s.tertiaryPalette.hct(s.sourceColorHct.tone())).tone();
             },
             true, highestSurface, 1, tertiaryPair});
        set(R::onTertiaryContainer, {Palette::tertiary,
                                     [](const DynamicScheme &s) {
                                         if (isMonochrome(s))
                                             return dark(s, 0, 100);
                                         if (!isFidelity(s))
                                             return dark(s, 90, 30);
                                         return foregroundTone(rawTone(R::tertiaryContainer, s), 4.5);
                                     },
                                     false, [](const DynamicScheme &) { return R::tertiaryContainer; }, 4.5});

        set(R::error, {Palette::error, [](const DynamicScheme &s) { return dark(s, 80, 40); }, true,
                       highestSurface, 4.5, errorPair});
        set(R::onError, {Palette::error, [](const DynamicScheme &s) { return dark(s, 20, 100); }, false,
                         [](const DynamicScheme &) { return R::error; }, 7});
        set(R::errorContainer, {Palette::error, [](const DynamicScheme &s) { return dark(s, 30, 90); }, true,
                                highestSurface, 1, errorPair});
        set(R::onErrorContainer,
            {Palette::error,
             [](const DynamicScheme &s) { return isMonochrome(s) ? dark(s, 90, 10) : dark(s, 90, 30); },
             false, [](const DynamicScheme &) { return R::errorContainer; }, 4.5});

        set(R::background, {Palette::neutral, [](const DynamicScheme &s) { return dark(s, 6, 98); }, true});
        set(R::onBackground, {Palette::neutral, [](const DynamicScheme &s) { return dark(s, 90, 10); }, false,
                              [](const DynamicScheme &) { return R::background; }, 3});
        set(R::surface, {Palette::neutral, [](const DynamicScheme &s) { return dark(s, 6, 98); }, true});
        set(R::onSurface, {Palette::neutral, [](const DynamicScheme &s) { return dark(s, 90, 10); }, false,
                           highestSurface, 7});
        set(R::surfaceVariant,
            {Palette::neutralVariant, [](const DynamicScheme &s) { return dark(s, 30, 90); }, true});
        set(R::onSurfaceVariant,
            {Palette::neutralVariant, [](const DynamicScheme &s) { return dark(s, 80, 30); }, false,
             highestSurface, 4.5});
        set(R::surfaceDim, {Palette::neutral, [](const DynamicScheme &s) { return dark(s, 6, 87); }, true});
        set(R::surfaceBright,
            {Palette::neutral, [](const DynamicScheme &s) { return dark(s, 24, 98); }, true});
        set(R::surfaceContainerLowest,
            {Palette::neutral, [](const DynamicScheme &s) { return dark(s, 4, 100); }, true});
        set(R::surfaceContainerLow,
            {Palette::neutral, [](const DynamicScheme &s) { return dark(s, 10, 96); }, true});
        set(R::surfaceContainer,
            {Palette::neutral, [](const DynamicScheme &s) { return dark(s, 12, 94); }, true});
        set(R::surfaceContainerHigh,
            {Palette::neutral, [](const DynamicScheme &s) { return dark(s, 17, 92); }, true});
        set(R::surfaceContainerHighest,
            {Palette::neutral, [](const DynamicScheme &s) { return dark(s, 22, 90); }, true});
        set(R::inverseSurface, {Palette::neutral, [](const DynamicScheme &s) { return dark(s, 90, 20); }});
        set(R::inverseOnSurface, {Palette::neutral, [](const DynamicScheme &s) { return dark(s, 20, 95); },
                                  false, [](const DynamicScheme &) { return R::inverseSurface; }, 7});
        set(R::outline, {Palette::neutralVariant, [](const DynamicScheme &s) { return dark(s, 60, 50); },
                         false, highestSurface, 3});
        set(R::outlineVariant,
            {Palette::neutralVariant, [](const DynamicScheme &s) { return dark(s, 30, 80); }, false,
             highestSurface, 1});
        set(R::shadow, {Palette::neutral, [](const DynamicScheme &) { return 0.0; }});
        set(R::scrim, {Palette::neutral, [](const DynamicScheme &) { return 0.0; }});
        set(R::surfaceTint, {Palette::primary, [](const DynamicScheme &s) { return dark(s, 80, 40); }, true});
        return r;
    }();
    return rules[std::size_t(role)];
}

// The preferred tone only, before contrast, pairing and the 50..59 rule; ToneResolver gives the
// final one.
double rawTone(ColorRole role, const DynamicScheme &s) {
    return rule(role).tone(s);
}

const TonalPalette &paletteOf(Palette palette, const DynamicScheme &s) {
    switch (palette) {
    case Palette::primary:
        return s.primaryPalette;
    case Palette::secondary:
        return s.secondaryPalette;
    case Palette::tertiary:
        return s.tertiaryPalette;
    case Palette::neutral:
        return s.neutralPalette;
    case Palette::neutralVariant:
        return s.neutralVariantPalette;
    // Leaves the switch for the return below, so the function ends in a return for whatever value
    // it gets.
    case Palette::error:
        break;
    }
    return s.errorPalette;
}

// Resolves the tones of one scheme, each role once.
class ToneResolver {
public:
    explicit ToneResolver(const DynamicScheme &scheme) : s_(scheme) {}

    // A slot is filled only after resolve returns, and resolve asks for the tone of the background
    // first. The chain of backgrounds must therefore end, as in onPrimary, primary, surfaceBright;
    // a loop would recurse without end.
    double tone(ColorRole role) {
        auto &slot = tones_[std::size_t(role)];
        if (!slot)
            slot = resolve(role);
        return *slot;
    }

private:
    double resolve(ColorRole role) {
        const RoleRule &r = rule(role);
        // Paired roles leave here, so the steps below apply to single roles only.
        if (r.pair)
            return resolvePair(role, r);

        double answer = r.tone(s_);
        if (!r.background)
            return answer;
        // Uses the background's final tone, not its preferred one. In a light scheme, outline at
        // 50 against surfaceDim at 87 gives about 3.2, above the 3 it needs, so 50 stays.
        const double bgTone = tone(r.background(s_));
        const double desiredRatio = r.contrast;
        if (ratioOfTones(bgTone, answer) < desiredRatio)
            answer = foregroundTone(bgTone, desiredRatio);
        // Tones 50..59 pass for neither light nor dark backgrounds.
        if (r.isBackground && 50 <= answer && answer < 60)
            answer = ratioOfTones(49, bgTone) >= desiredRatio ? 49 : 60;
        return answer;
    }

    // Two roles (a container and its accent) that must stay `delta` tones
    // apart, the container nearer the background.
    double resolvePair(ColorRole role, const RoleRule &r) {
        // In a light tonalSpot scheme the primary container prefers 90 and primary 40. Against
        // surfaceDim at 87, primary reaches about 4.6 of the 4.5 it needs, and the two are 50
        // tones apart, so both stay.
        const ToneDeltaPair &pair = *r.pair;
        const ColorRole nearer = pair.roleA;
        const ColorRole farther = pair.roleB;
        const double delta = pair.delta;
        const double bgTone = tone(r.background(s_));
        // The accent lies above its container in a dark scheme and below it in a light one.
        // Multiplying a difference by this sign makes it positive when the order is right.
        const double expansionDir = s_.isDark ? 1 : -1;

        const double nContrast = rule(nearer).contrast;
        const double fContrast = rule(farther).contrast;
        const double nInitial = rule(nearer).tone(s_);
        double nTone =
            ratioOfTones(bgTone, nInitial) >= nContrast ? nInitial : foregroundTone(bgTone, nContrast);
        const double fInitial = rule(farther).tone(s_);
        double fTone =
            ratioOfTones(bgTone, fInitial) >= fContrast ? fInitial : foregroundTone(bgTone, fContrast);

        // The accent moves first, and the container follows only if the accent hits the end of the
        // scale. In a dark scheme, 75 and 80 become 75 and 85; 95 and 80 become 95 and 100, and
        // then 90 and 100.
        if ((fTone - nTone) * expansionDir < delta) {
            fTone = std::clamp(nTone + delta * expansionDir, 0.0, 100.0);
            if ((fTone - nTone) * expansionDir < delta)
                nTone = std::clamp(fTone - delta * expansionDir, 0.0, 100.0);
        }

        // Moves the container to the edge of the zone on the accent's side, then pushes the accent
        // on if the distance has become too small. Dark 55 and 80 become 60 and 80; light 55 and
        // 40 become 49 and 39.
        auto moveBothOutOfAwkwardZone = [&] {
            if (expansionDir > 0) {
                nTone = 60;
                fTone = std::max(fTone, nTone + delta * expansionDir);
            } else {
                nTone = 49;
                fTone = std::min(fTone, nTone + delta * expansionDir);
            }
        };
        if (50 <= nTone && nTone < 60) {
            moveBothOutOfAwkwardZone();
        } else if (50 <= fTone && fTone < 60) {
            // Only the accent is in the zone here. It moves away from its container, so the
            // distance can only grow.
            if (pair.stayTogether)
                moveBothOutOfAwkwardZone();
            else
                fTone = expansionDir > 0 ? 60 : 49;
        }
        // Both tones are worked out on each call and one is returned. The partners agree only
        // because their rules name the same background and the same pair.
        return role == nearer ? nTone : fTone;
    }

    // A reference, so the scheme must outlive the resolver.
    const DynamicScheme &s_;
    // Empty means not resolved yet; a plain number could not show that, since 0 is a real tone, as
    // for shadow.
    std::array<std::optional<double>, kColorRoleCount> tones_{};
};

} // namespace

ColorScheme ColorScheme::fromDynamicScheme(const DynamicScheme &scheme) {
    ColorScheme result;
    result.isDark = scheme.isDark;
    // One resolver serves the whole loop, so tones found as backgrounds are reused. The order of
    // the roles does not matter, because tone resolves what it needs on demand.
    ToneResolver resolver(scheme);
    for (std::size_t i = 0; i < kColorRoleCount; ++i) {
        const ColorRole role = ColorRole(i);
        // The palette supplies the hue and chroma, and the resolver only the tone. Casting i to a
        // role needs the roles numbered from 0 without gaps.
        result.colors[i] = paletteOf(rule(role).palette, scheme).tone(resolver.tone(role));
    }
    return result;
}

} // namespace kerravo::color
