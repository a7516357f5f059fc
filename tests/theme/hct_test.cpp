/*
 * Checks the conversion of colours to hue, chroma and tone and back, then the contrast ratios
 * between tones. Whole colours are compared exactly where they must survive unchanged; colours
 * fitted into the gamut get a tolerance, since 8-bit channels cannot hit every tone and hue.
 */
#include "ui/shell/theme/color_utils.h"
#include "ui/shell/theme/hct.h"

#include <gtest/gtest.h>

using namespace kerravo::color;

TEST(Hct, RoundTripOverAColourGrid) {
    // Every colour of a 18×18×18 grid of the sRGB cube, both ends included.
    int failures = 0;
    for (int r = 0; r <= 255; r += 15)
        for (int g = 0; g <= 255; g += 15)
            for (int b = 0; b <= 255; b += 15) {
                const Argb argb = argbFromRgb(r, g, b);
                const Hct hct = Hct::fromArgb(argb);
                const Argb back = Hct::from(hct.hue(), hct.chroma(), hct.tone()).toArgb();
                // Only the first nine mismatches are printed, but each one is counted for the
                // check after the loops.
                if (back != argb && ++failures < 10)
                    ADD_FAILURE() << std::hex << argb << " came back as " << back;
            }
    EXPECT_EQ(failures, 0);
}

TEST(Hct, ChromaBeyondTheGamutIsReducedKeepingHueAndTone) {
    for (double hue : {0.0, 27.0, 110.0, 200.0, 282.0}) {
        const Hct hct = Hct::from(hue, 200.0, 50.0);
        EXPECT_LT(hct.chroma(), 200.0) << hue;
        EXPECT_NEAR(hct.tone(), 50.0, 0.5) << hue;
        // Adding 180 before the wrap and taking it off after gives a signed difference: a hue of
        // 359 against 0 makes 539, wraps to 179 and ends at -1.
        EXPECT_NEAR(sanitizeDegrees(hct.hue() - hue + 180.0) - 180.0, 0.0, 2.0) << hue;
    }
}

TEST(Hct, ExtremeTonesAndNoChromaGiveGreys) {
    EXPECT_EQ(Hct::from(120, 50, 0).toArgb(), 0xFF000000u);
    EXPECT_EQ(Hct::from(120, 50, 100).toArgb(), 0xFFFFFFFFu);
    const Argb grey = Hct::from(300, 0, 50).toArgb();
    EXPECT_EQ(redOf(grey), greenOf(grey));
    EXPECT_EQ(greenOf(grey), blueOf(grey));
    EXPECT_NEAR(lstarFromArgb(grey), 50.0, 0.5);
}

TEST(Contrast, RatiosOfTones) {
    EXPECT_DOUBLE_EQ(ratioOfTones(0, 100), 21.0);
    EXPECT_DOUBLE_EQ(ratioOfTones(40, 40), 1.0);
    // A tone that reaches a ratio really reaches it; an unreachable one is -1.
    const double lighter = lighterTone(40, 4.5);
    ASSERT_GT(lighter, 40);
    EXPECT_GE(ratioOfTones(40, lighter), 4.5);
    // Tone 90 has a luminance of about 0.76, so even white reaches only 1.05 / 0.81, about 1.3.
    EXPECT_EQ(lighterTone(90, 4.5), -1.0);
    EXPECT_EQ(darkerTone(10, 4.5), -1.0);
    EXPECT_EQ(lighterToneUnsafe(90, 4.5), 100.0);
    EXPECT_EQ(darkerToneUnsafe(10, 4.5), 0.0);
}
