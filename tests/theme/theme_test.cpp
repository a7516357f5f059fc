/*
 * Follows a colour from the user's stored choice to what QML shows: picking the seed, generating a
 * scheme, forcing its surfaces, applying pure black, and deriving inks that stay readable. The
 * pure functions are checked first, and their results then serve as the expected values for the
 * Theme object. Some tests build their own Theme, which shares nothing; others go through the
 * Theme and Appearance singletons, whose state outlives a test. Those put the default look or
 * scale back at their end, so a new test that changes a singleton has to do the same.
 */
#include "models/app_setting.h"
#include "models/theme_props.h"
#include "ui/shell/theme/appearance.h"
#include "ui/shell/theme/color_scheme.h"
#include "ui/shell/theme/darken_color.h"
#include "ui/shell/theme/theme.h"
#include "ui/shell/theme/theme_seed.h"

#include <QColor>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QtQml/QQmlExtensionPlugin>
#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include <memory>

// A statically linked QML module has to be imported by name into the binary; the tests that write
// "import Kerravo.Ui" in QML depend on it.
Q_IMPORT_QML_PLUGIN(Kerravo_UiPlugin)

using namespace kerravo;
using namespace kerravo::color;

namespace {

// This is HSL lightness from 0 to 1, the scale darkenColor works on, and not the tone of the HCT
// colours.
double lightnessOf(Argb argb) {
    return QColor::fromRgba(argb).lightnessF();
}

// Kept by hand: a variant that is missing here is not covered by the surfaces test that loops over
// the list.
const SchemeVariant kAllVariants[] = {
    SchemeVariant::tonalSpot, SchemeVariant::fidelity, SchemeVariant::monochrome,
    SchemeVariant::neutral,   SchemeVariant::vibrant,  SchemeVariant::expressive,
    SchemeVariant::content,   SchemeVariant::rainbow,  SchemeVariant::fruitSalad};

} // namespace

TEST(ThemeSeed, UserColourThenSystemPaletteThenAccent) {
    const TonalPalette system = TonalPalette::fromArgb(0xFF4CAF50);
    struct Case {
        std::optional<Argb> primary;
        std::optional<TonalPalette> palette;
        Argb accent;
        bool dark;
        Argb expected;
    };
    // The first source present wins, so the first row ignores its palette and accent. Brightness
    // matters only when the palette is used (tone 40 for light, 80 for dark); the fourth row is
    // dark and still gets the accent unchanged.
    const Case cases[] = {
        {0xFF795548, system, 0xFF2196F3, false, 0xFF795548},
        {std::nullopt, system, 0xFF2196F3, false, system.tone(40)},
        {std::nullopt, system, 0xFF2196F3, true, system.tone(80)},
        {std::nullopt, std::nullopt, 0xFF2196F3, true, 0xFF2196F3},
        {std::nullopt, std::nullopt, kDefaultAccentColor, false, 0xFF6366F1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(chooseSeedColor(c.primary, c.palette, c.accent, c.dark), c.expected)
            << std::hex << c.expected;
}

TEST(ColorSchemeSurfaces, LightIsWhiteWithBlackTextAndDarkTheReverse) {
    for (Argb seed : {0xFF6366F1u, 0xFFFFFF00u, 0xFF000000u, 0xFFFFFFFFu})
        for (SchemeVariant variant : kAllVariants)
            for (bool dark : {false, true}) {
                // Four seeds, nine variants and two brightnesses make 72 schemes. Black and white
                // seeds are among them because the page and text colours must not depend on the
                // seed at all.
                const ColorScheme generated = ColorScheme::generate(seed, variant, dark);
                const ColorScheme forced = generated.withForcedSurfaces();
                const Argb page = dark ? 0xFF000000 : 0xFFFFFFFF;
                const Argb text = dark ? 0xFFFFFFFF : 0xFF000000;
                EXPECT_EQ(forced[ColorRole::surface], page);
                EXPECT_EQ(forced[ColorRole::background], page);
                EXPECT_EQ(forced[ColorRole::onSurface], text);
                EXPECT_EQ(forced[ColorRole::onBackground], text);
                // Nothing else moves.
                ColorScheme restored = forced;
                // With the four generated values put back, one comparison covers all the other
                // roles, including any role added later.
                for (ColorRole role : {ColorRole::surface, ColorRole::background, ColorRole::onSurface,
                                       ColorRole::onBackground})
                    restored[role] = generated[role];
                EXPECT_EQ(restored, generated);
            }
}

TEST(ApplyPureBlack, BlackSurfaceAndDarkerHighContainerOnlyWhenOn) {
    const ColorScheme dark = ColorScheme::generate(0xFF6366F1, SchemeVariant::tonalSpot, true);
    EXPECT_EQ(applyPureBlack(dark, false), dark);

    const ColorScheme black = applyPureBlack(dark, true);
    EXPECT_EQ(black[ColorRole::surface], 0xFF000000u);
    EXPECT_EQ(black[ColorRole::surfaceContainerHigh], darkenColor(dark[ColorRole::surfaceContainerHigh], 10));
    // Measures the drop without trusting darkenColor, which the line before uses for its expected
    // value. The tolerance of 0.005 leaves room for rounding to 8 bits, where one step is about
    // 0.004.
    EXPECT_NEAR(lightnessOf(black[ColorRole::surfaceContainerHigh]),
                lightnessOf(dark[ColorRole::surfaceContainerHigh]) - 0.1, 0.005);
    EXPECT_EQ(black[ColorRole::primary], dark[ColorRole::primary]);
}

TEST(DarkenColor, LowersHslLightnessKeepingHueSaturationAndAlpha) {
    struct Case {
        Argb color;
        double amount;
        Argb expected;
    };
    // Amounts are points of lightness out of 100. Pure red has lightness 0.5 and full saturation,
    // so 10 off leaves 0.4 and a red channel of 2 × 0.4 × 255 = 204, which is 0xCC. The grey
    // starts at 128 / 255 = 0.502; 1 off leaves 0.492, or 125, which is 0x7D.
    const Case cases[] = {
        {0xFF2196F3, 0.5, 0xFF2196F3}, // below 1: unchanged
        {0xFF2196F3, 150, 0xFF000000}, // above 100: opaque black
        {0x80FFFFFF, 101, 0xFF000000}, // even for a translucent colour
        {0xFFFF0000, 10, 0xFFCC0000},  // lightness 0.5 -> 0.4
        {0x80FF0000, 10, 0x80CC0000},  // alpha kept
        {0xFF1A0000, 10, 0xFF000000},  // lightness ~0.05 ends at 0
        {0xFFFFFFFF, 100, 0xFF000000}, // lightness 1 -> 0
        {0xFF808080, 1, 0xFF7D7D7D},   // the smallest amount that changes anything
    };
    for (const Case &c : cases)
        EXPECT_EQ(darkenColor(c.color, c.amount), c.expected) << std::hex << c.color << " by " << c.amount;
    EXPECT_EQ(darkenColor(0xFFFF0000), 0xFFCC0000u); // 10 by default

    const QColor before = QColor::fromRgba(0xFF2196F3);
    const QColor after = QColor::fromRgba(darkenColor(0xFF2196F3, 20));
    // The result is rounded to 8-bit channels, so hue and saturation can only be asked to come
    // back nearly the same.
    EXPECT_NEAR(after.hslHueF(), before.hslHueF(), 0.005);
    EXPECT_NEAR(after.hslSaturationF(), before.hslSaturationF(), 0.01);
    EXPECT_NEAR(after.lightnessF(), before.lightnessF() - 0.2, 0.005);
}

TEST(Theme, ShowsTheForcedSchemeOfItsInputs) {
    Theme theme(nullptr);
    // A new Theme starts with the default accent as seed, the content variant and light mode; the
    // tests below count changes from that state.
    EXPECT_EQ(theme.seedColor(), QColor::fromRgba(0xFF6366F1));
    EXPECT_EQ(theme.variant(), Theme::Variant::Content);
    EXPECT_EQ(theme.scheme(),
              ColorScheme::generate(0xFF6366F1, SchemeVariant::content, false).withForcedSurfaces());
    // Every role is a colour property of the same name; the scheme's primary
    // pair is "schemePrimary" and "schemeOnPrimary" (the accents' pair takes
    // the plain names).
    for (std::size_t i = 0; i < kColorRoleCount; ++i) {
        // Index i ties the name to the colour at the same place in the scheme, so the two tables
        // must keep the same order. The length is passed along because the name is not taken to
        // end in a zero byte; the byte array adds one for the property lookup.
        QByteArray name(kColorRoleNames[i].data(), qsizetype(kColorRoleNames[i].size()));
        if (name == "primary" || name == "onPrimary")
            name = "scheme" + name.left(1).toUpper() + name.mid(1);
        EXPECT_EQ(theme.property(name.constData()).value<QColor>(),
                  QColor::fromRgba(theme.scheme().colors[i]))
            << name.constData();
    }
}

TEST(Theme, RegeneratesOnlyWhenItsInputsChange) {
    Theme theme(nullptr);
    // Counts the rebuilds that listeners are told of; the numbers below are running totals, so a
    // step added in between shifts all the later ones.
    QSignalSpy changed(&theme, &Theme::schemeChanged);

    theme.setSeedColor(QColor::fromRgba(0xFF6366F1));
    theme.setVariant(Theme::Variant::Content);
    theme.setDark(false);
    // Setting an input to the value it already has must stay silent.
    EXPECT_EQ(changed.count(), 0);

    theme.setVariant(Theme::Variant::Vibrant);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(theme.schemePrimary(), QColor::fromRgba(ColorScheme::generate(
                                         0xFF6366F1, SchemeVariant::vibrant, false)[ColorRole::primary]));

    theme.setSeedColor(QColor::fromRgba(0xFF4CAF50));
    EXPECT_EQ(changed.count(), 2);

    // Pure black means nothing to a light scheme.
    theme.setPureBlack(true);
    EXPECT_EQ(changed.count(), 2);

    // Pure black was stored while the theme was light, so the switch to dark brings in both with a
    // single change.
    theme.setDark(true);
    EXPECT_EQ(changed.count(), 3);
    const ColorScheme dark = ColorScheme::generate(0xFF4CAF50, SchemeVariant::vibrant, true);
    // Pure black is applied on top of the forced surfaces. Those already make a dark surface
    // black, so what pure black adds here is the darker high container.
    EXPECT_EQ(theme.scheme(), applyPureBlack(dark.withForcedSurfaces(), true));
    EXPECT_EQ(theme.surface(), QColor(Qt::black));
    EXPECT_EQ(theme.onSurface(), QColor(Qt::white));

    // Four inputs at once: one change.
    theme.setOptions(QColor::fromRgba(0xFF795548), Theme::Variant::TonalSpot, false, false);
    EXPECT_EQ(changed.count(), 4);
    EXPECT_EQ(theme.scheme(),
              ColorScheme::generate(0xFF795548, SchemeVariant::tonalSpot, false).withForcedSurfaces());
}

// A colour that follows the inputs and reads the scheme too is right when
// its change is told: a page open across the switch to dark kept its muted
// texts in the light scheme's ink, dark on dark.
TEST(Theme, ColoursToldWithTheInputsReadTheNewScheme) {
    Theme theme(nullptr);
    QColor seen;
    // The slot runs inside the setDark call, before it returns, so it sees what a QML binding
    // would see at that moment. If the signal were sent before the scheme was rebuilt, the stored
    // colour would differ from the one read afterwards.
    QObject::connect(&theme, &Theme::inputsChanged, &theme, [&] { seen = theme.mutedText(); });
    theme.setDark(true);
    EXPECT_EQ(seen, theme.mutedText());
    // Light ink on the dark page; a colour left over from the light scheme would fall below one
    // half.
    EXPECT_GT(seen.lightnessF(), 0.5);
    theme.setDark(false);
    EXPECT_EQ(seen, theme.mutedText());
    EXPECT_LT(seen.lightnessF(), 0.5);
}

TEST(Theme, IsASingletonOfTheQmlModule) {
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Kerravo.Ui\nQtObject {\n"
                      "  property color primary: Theme.primary\n"
                      "  property color darker: Theme.darken(\"#ff0000\", 10)\n"
                      "  function makeDark() { Theme.dark = true }\n}\n",
                      QUrl(QStringLiteral("qrc:/theme_test.qml")));
    // Declared after the engine, so the object is destroyed before the engine that runs its
    // bindings.
    std::unique_ptr<QObject> object(component.create());
    ASSERT_TRUE(object) << component.errorString().toStdString();
    // The options are set after the object was created, so the next check also shows that the QML
    // binding follows the C++ singleton and did not just read it once.
    Theme::instance()->setOptions(QColor::fromRgba(0xFF6366F1), Theme::Variant::Content, false, false);
    EXPECT_EQ(object->property("primary").value<QColor>(), Theme::instance()->primary());
    EXPECT_EQ(object->property("darker").value<QColor>(), QColor::fromRgba(0xFFCC0000));
    // Now the other way round: a write from QML has to reach the same instance that C++ code gets.
    QMetaObject::invokeMethod(object.get(), "makeDark");
    EXPECT_TRUE(Theme::instance()->dark());
    EXPECT_EQ(object->property("primary").value<QColor>(), Theme::instance()->primary());
    // The singleton is shared with later tests, so it goes back to light.
    Theme::instance()->setDark(false);
}

TEST(Theme, TextOnAFillIsWhiteOnlyWhereItStandsOut) {
    Theme theme(nullptr);
    struct Case {
        const char *fill;
        bool white;
    };
    // White is not simply the choice with the better contrast. On the danger red it reads at about
    // 3.7:1 and black would reach 5.7:1, yet white is expected; on the lavender white manages only
    // 1.7:1 and is refused.
    for (const Case c : {Case{"#FFEB3B", false}, // the yellow seed
                         Case{"#D0BCFF", false}, // a light lavender (dark mode's primary)
                         Case{"#FFFFFF", false}, Case{"#6750A4", true}, // the default purple
                         Case{"#F44336", true},                         // danger red
                         Case{"#000000", true}}) {
        const QColor on = theme.onColour(QColor(QString::fromLatin1(c.fill)));
        EXPECT_EQ(on == QColor(Qt::white), c.white) << c.fill << " -> " << on.name().toStdString();
    }
}

// The brand's text shade reads on the surface whatever the seed: a yellow
// seed's own shade (the login page's name and links) did not.
TEST(Theme, TheBrandInkReadsOnTheSurfaceForEverySeed) {
    Theme theme(nullptr);
    theme.setDark(false);
    const auto luminance = [](const QColor &c) {
        const auto linear = [](double v) {
            // Undoes the sRGB curve, which is linear near black and a power of 2.4 above.
            // Luminance has to be summed from linear channels; the weights add up to 1, so white
            // gives 1 and black 0.
            return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
    };
    for (const char *seed : {"#6366F1", "#FFFF00", "#FFEB3B", "#B0BEC5", "#AED581", "#03A9F4"}) {
        theme.setSeedColor(QColor(QString::fromLatin1(seed)));
        const double ink = luminance(theme.brandInk());
        const double surface = luminance(theme.surface());
        // The lighter of the two goes on top, so the ratio is at least 1 whichever it is. Yellow
        // itself on the white surface would give 1.05 / 0.98, about 1.07, so the ink has to be a
        // much darker shade.
        EXPECT_GE((std::max(ink, surface) + 0.05) / (std::min(ink, surface) + 0.05), 4.5) << seed;
    }
}

// The accents take the user's stored colour (the default when none), not the
// primary role of the scheme generated from it; text on them stays readable.
TEST(Theme, AccentsTakeTheStoredPrimaryColour) {
    struct Case {
        std::optional<quint32> stored;
        bool dark;
        QRgb accent;
    } cases[] = {{std::nullopt, false, 0xFF6366F1},
                 {0xFF6366F1, true, 0xFF6366F1},
                 {0xFF4CAF50, false, 0xFF4CAF50},
                 {0xFFFFEB3B, true, 0xFFFFEB3B}};
    for (const Case &c : cases) {
        ThemeProps props;
        props.primaryColor = c.stored;
        props.themeMode = c.dark ? AppThemeMode::dark : AppThemeMode::light;
        // Takes the path of the stored settings: they are turned into an appearance, and applying
        // that updates the Theme singleton read below.
        Appearance::instance()->apply(appearanceOf(props, AppSettingProps{}, false, QStringLiteral("en")));
        Theme *theme = Theme::instance();
        EXPECT_EQ(theme->primary(), QColor::fromRgba(c.accent)) << std::hex << c.accent;
        // Reads the same colour by property name, as QML does, in case the property and the getter
        // are bound to different values.
        EXPECT_EQ(theme->property("primary").value<QColor>(), QColor::fromRgba(c.accent));
        EXPECT_EQ(theme->schemePrimary(), QColor::fromRgba(theme->scheme()[ColorRole::primary]));
        // Without this the checks above could pass with the accent and the scheme's role mixed up,
        // as both would be the same colour.
        EXPECT_NE(theme->schemePrimary(), theme->primary()) << "the scheme's tone is not the accent";
        EXPECT_EQ(theme->onPrimary(), theme->onColour(theme->primary()));
    }
    // Empty properties bring back the default accent and undo the last case, which left the
    // singleton dark and yellow.
    Appearance::instance()->apply(appearanceOf(ThemeProps{}, AppSettingProps{}, false, QStringLiteral("en")));
    EXPECT_EQ(Theme::instance()->primary(), QColor::fromRgba(0xFF6366F1));
}

// Accent text and icons take the ink of the accent: for each of the seven
// offered accents, light and dark, it reads at 4.5:1 on every surface text
// sits on, the accent's own tint included (a yellow accent read 1.03:1 on
// the light page as the accent itself).
TEST(Theme, TheAccentInkReadsOnEverySurfaceForEveryOfferedAccent) {
    // The same contrast formula as in the brand ink test, symmetric in its two colours, so ink and
    // background can be given in either order.
    const auto ratio = [](const QColor &a, const QColor &b) {
        const auto luminance = [](const QColor &c) {
            const auto linear = [](double v) {
                return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
            };
            return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
        };
        const double la = luminance(a), lb = luminance(b);
        return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
    };
    const QList<quint32> offered = ThemeProps{}.primaryColors;
    // A shorter list would let the loops below cover less without failing. Seven accents, two
    // brightnesses and pure black on or off make 28 looks.
    ASSERT_EQ(offered.size(), 7);
    for (const quint32 accent : offered)
        for (const bool dark : {false, true})
            for (const bool pureBlack : {false, true}) {
                ThemeProps props;
                props.primaryColor = accent;
                props.themeMode = dark ? AppThemeMode::dark : AppThemeMode::light;
                props.pureBlack = pureBlack;
                Appearance::instance()->apply(
                    appearanceOf(props, AppSettingProps{}, false, QStringLiteral("en")));
                const Theme *theme = Theme::instance();
                const QColor ink = theme->accentInk();
                const QList<QColor> backgrounds = theme->accentInkBackgrounds();
                // The backgrounds come from the theme itself, so an empty or shortened list would
                // make the loop below pass without checking much.
                ASSERT_GE(backgrounds.size(), 10);
                for (const QColor &b : backgrounds)
                    EXPECT_GE(ratio(ink, b), 4.5)
                        << std::hex << accent << (dark ? " dark " : " light ") << ink.name().toStdString()
                        << " on " << b.name().toStdString();
                // The page's own surface and a white sheet are among them.
                EXPECT_TRUE(backgrounds.contains(theme->surface()));
                EXPECT_TRUE(backgrounds.contains(theme->sheetSurface()));
                // The scheme's tone, where that already reads.
                if (backgrounds.end() ==
                    std::find_if(backgrounds.begin(), backgrounds.end(),
                                 [&](const QColor &b) { return ratio(theme->schemePrimary(), b) < 4.5; }))
                    EXPECT_EQ(ink, theme->schemePrimary());
                // Fills keep the accent itself.
                EXPECT_EQ(theme->primary(), QColor::fromRgba(accent));
            }
    Appearance::instance()->apply(appearanceOf(ThemeProps{}, AppSettingProps{}, false, QStringLiteral("en")));
}

// Sizes follow the text scale by half; a light colour has its alpha set.
TEST(Theme, ScaledSizesAndLightColour) {
    Theme theme(nullptr);
    const struct {
        qreal scale;
        // Half of the change in scale is applied: at 1.4 a size of 16 grows by 1.2 to 19.2, and at
        // 0.8 it shrinks by 0.9 to 14.4. The same column serves the standard insets, whose base is
        // 16 as well.
        qreal sixteen;
    } scales[] = {{1.0, 16}, {1.4, 19.2}, {1.2, 17.6}, {0.8, 14.4}};
    for (const auto &s : scales) {
        theme.setTextScale(s.scale);
        EXPECT_DOUBLE_EQ(theme.scaleByTextScale(16), s.sixteen) << s.scale;
        EXPECT_DOUBLE_EQ(theme.standardInsets(), s.sixteen) << s.scale;
    }
    theme.setTextScale(1.0);
    // The alpha is replaced, not multiplied: 0x40 rises to 0xCC and 0xFF in the next line falls to
    // it, with the colour channels untouched.
    EXPECT_EQ(Theme::lightColor(QColor::fromRgba(0x40FF0000)), QColor::fromRgba(0xCCFF0000));
    EXPECT_EQ(Theme::lightColor(QColor::fromRgba(0xFF123456)), QColor::fromRgba(0xCC123456));
}

// A group header of the proxies list rounds its corners by the text scale.
TEST(Theme, TheGroupHeaderFollowsTheTextScaleByHalf) {
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Kerravo.Ui\nProxyGroupHeader { width: 300; height: 64; "
                      "groupName: \"Proxy\"; groupIcon: \"https://127.0.0.1:1/x.png\" }\n",
                      QUrl(QStringLiteral("qrc:/group_header_test.qml")));
    std::unique_ptr<QObject> header(component.create());
    ASSERT_TRUE(header) << component.errorString().toStdString();
    for (const auto &[scale, radius] : {std::pair{1.0, 16.0}, std::pair{1.4, 19.2}}) {
        // The header already exists when the scale changes, so its radius has to follow through a
        // binding and not only be right at creation.
        Theme::instance()->setTextScale(scale);
        EXPECT_DOUBLE_EQ(header->property("radius").toDouble(), radius) << scale;
    }
    // Later tests share this singleton and expect unscaled sizes.
    Theme::instance()->setTextScale(1.0);
}
