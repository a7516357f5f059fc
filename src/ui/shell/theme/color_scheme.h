/*
 * Keeps the colour roles in one macro list and builds the enum, the name table and the size of the
 * colour array from it, so the three cannot drift apart. A ColorScheme is a plain value: one
 * colour per role, indexed by the role's position in the list, plus the brightness flag. Schemes
 * start from generate or fromDynamicScheme; withForcedSurfaces and applyPureBlack then return
 * altered copies and leave their source as it was.
 */
#pragma once

// The colour roles of a Material colour scheme and the scheme generated for a
// seed colour, a variant and a brightness.

#include "ui/shell/theme/color_utils.h"
#include "ui/shell/theme/dynamic_scheme.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace kerravo::color {

// A role's place in this list is its number, its index in the name table and its index in a
// scheme's colours. Add or remove a role here and the rest follows, but keep surfaceTint last,
// because the count is taken from it. Moving entries renumbers the roles, which matters to code
// that holds a role as an integer.
#define KERRAVO_COLOR_ROLES(X)                                                                               \
    X(primary)                                                                                               \
    X(onPrimary)                                                                                             \
    X(primaryContainer)                                                                                      \
    X(onPrimaryContainer)                                                                                    \
    X(inversePrimary)                                                                                        \
    X(secondary)                                                                                             \
    X(onSecondary)                                                                                           \
    X(secondaryContainer)                                                                                    \
    X(onSecondaryContainer)                                                                                  \
    X(tertiary)                                                                                              \
    X(onTertiary)                                                                                            \
    X(tertiaryContainer)                                                                                     \
    X(onTertiaryContainer)                                                                                   \
    X(error)                                                                                                 \
    X(onError)                                                                                               \
    X(errorContainer)                                                                                        \
    X(onErrorContainer)                                                                                      \
    X(background)                                                                                            \
    X(onBackground)                                                                                          \
    X(surface)                                                                                               \
    X(onSurface)                                                                                             \
    X(surfaceVariant)                                                                                        \
    X(onSurfaceVariant)                                                                                      \
    X(surfaceDim)                                                                                            \
    X(surfaceBright)                                                                                         \
    X(surfaceContainerLowest)                                                                                \
    X(surfaceContainerLow)                                                                                   \
    X(surfaceContainer)                                                                                      \
    X(surfaceContainerHigh)                                                                                  \
    X(surfaceContainerHighest)                                                                               \
    X(inverseSurface)                                                                                        \
    X(inverseOnSurface)                                                                                      \
    X(outline)                                                                                               \
    X(outlineVariant)                                                                                        \
    X(shadow)                                                                                                \
    X(scrim)                                                                                                 \
    X(surfaceTint)

// Enumerators count up from 0 without gaps: primary is 0, onPrimary is 1, error is 13 and
// surfaceTint is 36. Giving one an explicit value would break its use as an array index.
enum class ColorRole {
#define KERRAVO_ROLE_ENUM(name) name,
    KERRAVO_COLOR_ROLES(KERRAVO_ROLE_ENUM)
#undef KERRAVO_ROLE_ENUM
};

// The last role's number plus one, 36 + 1 = 37. A role listed after surfaceTint would not be
// counted, and the name table below would then have too many initialisers to compile.
inline constexpr std::size_t kColorRoleCount = std::size_t(ColorRole::surfaceTint) + 1;

// Each name is the role's identifier turned into text, in enum order, so kColorRoleNames[13] is
// "error". The views point to string literals and stay valid for the whole run.
inline constexpr std::array<std::string_view, kColorRoleCount> kColorRoleNames{
#define KERRAVO_ROLE_NAME(name) #name,
    KERRAVO_COLOR_ROLES(KERRAVO_ROLE_NAME)
#undef KERRAVO_ROLE_NAME
};

// Searches the name table from the start and turns the position found into the role. The match is
// exact and case-sensitive: "onPrimary" is found, while "onprimary" or an empty name gives
// nullopt.
std::optional<ColorRole> colorRoleFromName(std::string_view name);

// A default-constructed scheme is light and has 0 for every colour, which as ARGB is fully
// transparent, so it has to be filled before it is drawn with.
struct ColorScheme {
    // withForcedSurfaces picks black or white pages by this flag alone and never looks at the
    // colours, so a scheme put together by hand must set it to match.
    bool isDark = false;
    std::array<Argb, kColorRoleCount> colors{};

    // Neither accessor checks the range; a role cast from an integer must lie in 0 ... 36.
    Argb operator[](ColorRole role) const { return colors[std::size_t(role)]; }
    // Returns a reference, so a role can be assigned in place and assignments can be chained, as
    // withForcedSurfaces does for surface and background.
    Argb &operator[](ColorRole role) { return colors[std::size_t(role)]; }
    // Compares the flag and all 37 colours, so two schemes with the same colours but different
    // brightness are unequal.
    bool operator==(const ColorScheme &) const = default;

    // Every role resolved from a dynamic scheme, as generated.
    static ColorScheme fromDynamicScheme(const DynamicScheme &scheme);
    // Clears the vector register state before building the dynamic scheme. Calling
    // fromDynamicScheme directly gives up that step and may run much slower.
    static ColorScheme generate(Argb seed, SchemeVariant variant, bool isDark);

    // The application draws on pure white (light) or pure black (dark) pages
    // with black or white text; every other role stays as generated.
    ColorScheme withForcedSurfaces() const;
};

// The dark scheme with an opaque black surface and a darker high surface
// container, when `pureBlack` is on; otherwise the scheme unchanged.
ColorScheme applyPureBlack(const ColorScheme &dark, bool pureBlack);

} // namespace kerravo::color
