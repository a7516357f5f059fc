/*
 * Measures text with Qt font metrics at the scale and theme given to the constructor. The named
 * heights all go through `lineHeight()`, which measures a single "X" and ties the result to a key
 * in `cache_`.
 */
#include "ui/widgets/text_measurer.h"

#include "ui/widgets/map_get_or_put.h"

#include <QFontMetricsF>
#include <QStringList>

#include <algorithm>

namespace kerravo {

TextMeasurer::TextMeasurer(qreal textScale, TextTheme textTheme, QObject *parent)
    : QObject(parent), textScale_(textScale), textTheme_(std::move(textTheme)) {}

QFont TextMeasurer::fontOf(const TextStyle &style) const {
    QFont font;
    if (!style.family.isEmpty())
        font.setFamily(style.family);
    // Qt needs a pixel size above 0, hence the floor of 1. Size 14 at scale 1.2 is 16.8 and
    // becomes 17 pixels.
    font.setPixelSize(std::max(1, qRound(style.fontSize * textScale_)));
    font.setWeight(QFont::Weight(style.weight));
    return font;
}

QSizeF TextMeasurer::computeTextSize(const TextView &view) const {
    const QFont font = fontOf(view.style);
    const QFontMetricsF metrics(font);
    // Line breaks in the text alone make lines, as nothing wraps here. An empty text still gives
    // one empty line, so it has width 0 and the height of a line.
    QStringList lines = view.text.split(QLatin1Char('\n'));
    if (view.maxLines > 0 && lines.size() > view.maxLines)
        lines.resize(view.maxLines);
    qreal width = 0;
    for (const QString &line : lines)
        width = std::max(width, metrics.horizontalAdvance(line));
    // A style with a line height sets it in units of the scaled font size.
    const qreal lineHeight =
        view.style.height > 0 ? view.style.fontSize * textScale_ * view.style.height : metrics.height();
    // A style's line height works on the unrounded size: 14 at scale 1.5 with height 1.4 gives
    // 29.4 a line, 58.8 for two.
    return {width, lineHeight * lines.size()};
}

qreal TextMeasurer::lineHeight(const QString &key, const TextStyle &style) {
    // The key does not include the style, so two styles must not share one.
    return mapGetOrPut(cache_, key, [&] {
        return computeTextSize({QStringLiteral("X"), style, 0}).height();
    });
}

qreal TextMeasurer::bodySmallHeight() {
    return lineHeight(QStringLiteral("bodySmallHeight"), textTheme_.bodySmall);
}

qreal TextMeasurer::bodyMediumHeight() {
    return lineHeight(QStringLiteral("bodyMediumHeight"), textTheme_.bodyMedium);
}

qreal TextMeasurer::bodyLargeHeight() {
    return lineHeight(QStringLiteral("bodyLargeHeight"), textTheme_.bodyLarge);
}

qreal TextMeasurer::titleMediumHeight() {
    return lineHeight(QStringLiteral("titleMediumHeight"), textTheme_.titleMedium);
}

qreal TextMeasurer::labelSmallHeight() {
    return lineHeight(QStringLiteral("labelSmallHeight"), textTheme_.labelSmall);
}

qreal TextMeasurer::labelMediumHeight() {
    return lineHeight(QStringLiteral("labelMediumHeight"), textTheme_.labelMedium);
}

} // namespace kerravo
