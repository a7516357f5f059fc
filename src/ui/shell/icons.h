#pragma once

// The glyphs of the Material icon font ("Material Icons", installed from the
// system's font packages) that the shell and the widgets draw, by name.

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace kerravo {

// The character of a named glyph; an unknown name gives the "image" glyph so a
// typo shows a visible placeholder instead of nothing.
QString iconGlyph(const QString &name);
// The path data (24 x 24 box) of an icon shipped as SVG in assets/icons, for
// the code points the font does not carry; empty for every other name.
QString iconSvgPath(const QString &name);

// not a catalogue text: font family names
inline const QString iconFontFamily = QStringLiteral("Material Icons");
// not a catalogue text: font family names
inline const QString emojiFontFamily = QStringLiteral("Noto Color Emoji");

class Icons : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(QString fontFamily READ fontFamily CONSTANT)
    Q_PROPERTY(QString emojiFamily READ emojiFamily CONSTANT)

public:
    using QObject::QObject;
    QString fontFamily() const { return iconFontFamily; }
    QString emojiFamily() const { return emojiFontFamily; }
    Q_INVOKABLE QString glyph(const QString &name) const { return iconGlyph(name); }
    Q_INVOKABLE QString svgPath(const QString &name) const { return iconSvgPath(name); }
};

} // namespace kerravo
