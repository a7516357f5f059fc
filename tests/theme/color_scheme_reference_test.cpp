// Every scheme of the reference figures (11 seeds, 9 variants, light and dark)
// matches role by role, before the application forces its surfaces; so do
// the HCT values and tonal palettes of the reference colours.

#include "ui/shell/theme/color_scheme.h"
#include "ui/shell/theme/tonal_palette.h"

#include "support/fixtures.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace kerravo::color;

namespace {

// A missing or empty fixture gives a null value, on which contains() is false, so the tests fail
// with an assertion instead of a parse exception.
nlohmann::json loadReference() {
    const QByteArray text = kerravo::test::fixture(QStringLiteral("theme/material-scheme-reference.json"));
    return text.isEmpty() ? nlohmann::json() : nlohmann::json::parse(text.toStdString());
}

// Reads hexadecimal text with or without its 0x: "0xFF0000FF" gives 4278190335. Text that is no
// number throws.
Argb argbOf(const nlohmann::json &value) {
    return Argb(std::stoul(value.get<std::string>(), nullptr, 16));
}

// Eight padded digits after 0x take 10 characters and a terminator, which fit the buffer. Both
// sides of a comparison pass through here, so a failure prints colours, not decimal numbers.
std::string hex(Argb argb) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", argb);
    return text;
}

} // namespace

TEST(ColorSchemeReference, EveryCaseMatchesRoleByRole) {
    const auto reference = loadReference();
    ASSERT_TRUE(reference.contains("cases")) << "reference figures not found";
    for (const auto &c : reference["cases"]) {
        const auto variant = schemeVariantFromName(c["variant"].get<std::string>());
        ASSERT_TRUE(variant) << c["variant"];
        const bool dark = c["dark"].get<bool>();
        const ColorScheme scheme = ColorScheme::generate(argbOf(c["seed"]), *variant, dark);
        EXPECT_EQ(scheme.isDark, dark);
        // The loop below visits only the roles listed in the figures; without this count, a role
        // missing there would go unnoticed.
        ASSERT_EQ(c["roles"].size(), kColorRoleCount);
        for (const auto &[name, value] : c["roles"].items()) {
            // An unknown name stops the test here, before the empty result could be used as an
            // index.
            const auto role = colorRoleFromName(name);
            ASSERT_TRUE(role) << name;
            EXPECT_EQ(hex(scheme[*role]), hex(argbOf(value)))
                << c["seed"].get<std::string>() << ' ' << c["variant"].get<std::string>()
                << (dark ? " dark " : " light ") << name;
        }
    }
}

TEST(ColorSchemeReference, HctOfReferenceColours) {
    const auto reference = loadReference();
    ASSERT_TRUE(reference.contains("hct"));
    for (const auto &h : reference["hct"]) {
        const Argb argb = argbOf(h["argb"]);
        const Hct hct = Hct::fromArgb(argb);
        // The figures come from another floating-point library: last digits may differ.
        EXPECT_NEAR(hct.hue(), h["hue"].get<double>(), 1e-9) << hex(argb);
        // The tolerance is absolute and the same for hue, chroma and tone.
        EXPECT_NEAR(hct.chroma(), h["chroma"].get<double>(), 1e-9) << hex(argb);
        EXPECT_NEAR(hct.tone(), h["tone"].get<double>(), 1e-9) << hex(argb);
    }
}

TEST(ColorSchemeReference, TonalPalettesOfReferenceColours) {
    const auto reference = loadReference();
    ASSERT_TRUE(reference.contains("tones"));
    for (const auto &t : reference["tones"]) {
        const TonalPalette palette = TonalPalette::fromArgb(argbOf(t["argb"]));
        // The tones are keys of a JSON object and so arrive as text: "40" becomes 40.0 before the
        // palette is asked for it.
        for (const auto &[tone, value] : t["tones"].items())
            EXPECT_EQ(hex(palette.tone(std::stod(tone))), hex(argbOf(value)))
                << t["argb"].get<std::string>() << " tone " << tone;
    }
}
