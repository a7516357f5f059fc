#pragma once

// Text sizes laid out with Qt's font metrics at the application's text scale,
// and the line heights of the theme's text styles, cached by name, that give
// the long lists their fixed row heights.

#include <QFont>
#include <QHash>
#include <QObject>
#include <QSizeF>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace kerravo {

struct TextStyle {
    QString family; // empty: the application's font
    qreal fontSize = 14;
    int weight = QFont::Normal;
    // Line height as a multiple of the font size; 0 takes the font's own.
    qreal height = 0;
};

// The text styles of the theme (the Material type scale).
struct TextTheme {
    TextStyle bodySmall{{}, 12, QFont::Normal, 16.0 / 12.0};
    TextStyle bodyMedium{{}, 14, QFont::Normal, 20.0 / 14.0};
    TextStyle bodyLarge{{}, 16, QFont::Normal, 24.0 / 16.0};
    TextStyle titleMedium{{}, 16, QFont::Medium, 24.0 / 16.0};
    TextStyle labelSmall{{}, 11, QFont::Medium, 16.0 / 11.0};
    TextStyle labelMedium{{}, 12, QFont::Medium, 16.0 / 12.0};
};

struct TextView {
    QString text;
    TextStyle style;
    int maxLines = 0; // 0: no limit
};

class TextMeasurer : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application root creates the text measurer.")

    Q_PROPERTY(qreal textScale READ textScale CONSTANT)
    Q_PROPERTY(qreal bodySmallHeight READ bodySmallHeight CONSTANT)
    Q_PROPERTY(qreal bodyMediumHeight READ bodyMediumHeight CONSTANT)
    Q_PROPERTY(qreal bodyLargeHeight READ bodyLargeHeight CONSTANT)
    Q_PROPERTY(qreal titleMediumHeight READ titleMediumHeight CONSTANT)
    Q_PROPERTY(qreal labelSmallHeight READ labelSmallHeight CONSTANT)
    Q_PROPERTY(qreal labelMediumHeight READ labelMediumHeight CONSTANT)

public:
    explicit TextMeasurer(qreal textScale = 1.0, TextTheme textTheme = {}, QObject *parent = nullptr);

    qreal textScale() const { return textScale_; }
    const TextTheme &textTheme() const { return textTheme_; }

    // The string laid out left to right in its style, with unbounded width
    // (lines break only at line breaks), at most maxLines lines.
    QSizeF computeTextSize(const TextView &view) const;
    QFont fontOf(const TextStyle &style) const;

    qreal bodySmallHeight();
    qreal bodyMediumHeight();
    qreal bodyLargeHeight();
    qreal titleMediumHeight();
    qreal labelSmallHeight();
    qreal labelMediumHeight();

    // The cached heights so far, by getter name.
    const QHash<QString, qreal> &cache() const { return cache_; }

private:
    qreal lineHeight(const QString &key, const TextStyle &style);

    qreal textScale_;
    TextTheme textTheme_;
    QHash<QString, qreal> cache_;
};

} // namespace kerravo
