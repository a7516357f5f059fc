/*
 * Checks a get-or-compute helper on both standard and Qt maps, then the text measurer that keeps
 * its line heights under string keys. A height is laid out on the first ask and stored in that
 * measurer's own cache, so each test builds fresh measurers. The expected heights are the text
 * theme's line heights times the text scale, which makes exact comparison possible; widths depend
 * on the font, so they are only compared with each other.
 */
#include "ui/widgets/map_get_or_put.h"
#include "ui/widgets/text_measurer.h"

#include <QHash>

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

using namespace kerravo;

TEST(MapGetOrPut, ComputesOnceThenAnswersTheStoredValue) {
    int calls = 0;
    // Each run gives a new number (10, 20, 30), so a value that was computed twice would show up
    // as a different answer.
    auto compute = [&calls] { return ++calls * 10; };

    std::map<std::string, int> standard;
    EXPECT_EQ(mapGetOrPut(standard, std::string("a"), compute), 10);
    EXPECT_EQ(mapGetOrPut(standard, std::string("a"), compute), 10);
    EXPECT_EQ(mapGetOrPut(standard, std::string("b"), compute), 20);

    QHash<QString, int> qt{{QStringLiteral("kept"), 7}};
    EXPECT_EQ(mapGetOrPut(qt, QStringLiteral("kept"), compute), 7);
    // The counter is shared with the standard map above, which used up 10 and 20; the kept key
    // must not have run it, so this gives 30.
    EXPECT_EQ(mapGetOrPut(qt, QStringLiteral("new"), compute), 30);
    EXPECT_EQ(mapGetOrPut(qt, QStringLiteral("new"), compute), 30);
    EXPECT_EQ(calls, 3);
}

TEST(TextMeasurer, LineHeightsAreCachedUnderTheirGetterNames) {
    TextMeasurer measurer;
    EXPECT_TRUE(measurer.cache().isEmpty());
    EXPECT_DOUBLE_EQ(measurer.bodySmallHeight(), 16.0);
    EXPECT_DOUBLE_EQ(measurer.bodyMediumHeight(), 20.0);
    EXPECT_DOUBLE_EQ(measurer.bodyLargeHeight(), 24.0);
    EXPECT_DOUBLE_EQ(measurer.titleMediumHeight(), 24.0);
    EXPECT_DOUBLE_EQ(measurer.labelSmallHeight(), 16.0);
    EXPECT_DOUBLE_EQ(measurer.labelMediumHeight(), 16.0);
    const QStringList keys{"bodySmallHeight",   "bodyMediumHeight", "bodyLargeHeight",
                           "titleMediumHeight", "labelSmallHeight", "labelMediumHeight"};
    for (const QString &key : keys)
        EXPECT_TRUE(measurer.cache().contains(key)) << key.toStdString();
    // Equal sizes together with the lookups above show that the cache holds these six keys and no
    // others.
    EXPECT_EQ(measurer.cache().size(), keys.size());
    // A second ask answers the stored figure, not a new layout.
    TextMeasurer changed(1.0, TextTheme{});
    const qreal first = changed.bodyMediumHeight();
    EXPECT_EQ(changed.bodyMediumHeight(), first);
    EXPECT_EQ(changed.cache().size(), 1);
}

TEST(TextMeasurer, HeightsGrowWithTheTextScale) {
    TextMeasurer normal(1.0);
    TextMeasurer large(1.4);
    EXPECT_DOUBLE_EQ(large.bodyMediumHeight(), normal.bodyMediumHeight() * 1.4);
    EXPECT_DOUBLE_EQ(large.labelSmallHeight(), normal.labelSmallHeight() * 1.4);
    // Pixel sizes are whole numbers, so 19.6 becomes 20, while the line height of 20 scales to
    // exactly 28.
    EXPECT_EQ(large.fontOf(large.textTheme().bodyMedium).pixelSize(), 20); // 14 × 1.4

    // A style without its own line height takes the font's, which grows too.
    const TextStyle natural{{}, 14, QFont::Normal, 0};
    EXPECT_GT(large.computeTextSize({"X", natural}).height(),
              normal.computeTextSize({"X", natural}).height());
}

TEST(TextMeasurer, ComputesWidthAndLinesWithUnboundedWidth) {
    TextMeasurer measurer;
    const TextStyle style = measurer.textTheme().bodyMedium;
    const QSizeF one = measurer.computeTextSize({"Proxy", style});
    const QSizeF longer = measurer.computeTextSize({"Proxy group with a long name", style});
    EXPECT_GT(one.width(), 0);
    EXPECT_GT(longer.width(), one.width());
    EXPECT_DOUBLE_EQ(longer.height(), 20.0); // never wraps

    const QSizeF three = measurer.computeTextSize({"a\nProxy group\nb", style});
    EXPECT_DOUBLE_EQ(three.height(), 60.0);
    // The widest line decides the width, here the middle one, so neither the first nor the last
    // line can be what is measured.
    EXPECT_GE(three.width(), measurer.computeTextSize({"Proxy group", style}).width());
    EXPECT_DOUBLE_EQ(measurer.computeTextSize({"a\nb\nc", style, 2}).height(), 40.0);
}
