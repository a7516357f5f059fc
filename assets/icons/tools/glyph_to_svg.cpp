// Writes one glyph of a font as a 24 x 24 SVG path, for the icons whose code
// points the icon font does not carry. Not part of the build; run by hand:
//   g++ -std=c++20 -fPIC glyph_to_svg.cpp $(pkg-config --cflags --libs Qt6Gui) -o glyph_to_svg
//   QT_QPA_PLATFORM=offscreen ./glyph_to_svg FONT.ttf CODEPOINT > NAME.svg
#include <QGuiApplication>
#include <QPainterPath>
#include <QRawFont>
#include <QTextStream>

#include <cstdio>

int main(int argc, char **argv) {
    QGuiApplication app(argc, argv);
    if (argc != 3)
        return 2;
    QRawFont font(QString::fromLocal8Bit(argv[1]), 24);
    const char32_t codePoint = QString::fromLatin1(argv[2]).toUInt(nullptr, 16);
    const QList<quint32> glyphs = font.glyphIndexesForString(QString::fromUcs4(&codePoint, 1));
    if (!font.isValid() || glyphs.isEmpty() || glyphs.first() == 0)
        return 1;
    // Glyph paths have their origin on the base line; the icon's box is the em.
    const QPainterPath path = font.pathForGlyph(glyphs.first()).translated(0, font.ascent());
    QString d;
    QTextStream out(&d);
    out.setRealNumberPrecision(4);
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        if (e.isMoveTo())
            out << (d.isEmpty() ? "M" : "ZM") << e.x << ' ' << e.y;
        else if (e.isLineTo())
            out << 'L' << e.x << ' ' << e.y;
        else if (e.isCurveTo()) {
            const auto c1 = path.elementAt(i + 1), c2 = path.elementAt(i + 2);
            out << 'C' << e.x << ' ' << e.y << ' ' << c1.x << ' ' << c1.y << ' ' << c2.x << ' ' << c2.y;
            i += 2;
        }
    }
    out << 'Z';
    out.flush();
    std::printf("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\" width=\"24\" height=\"24\">"
                "<path fill=\"#000000\" d=\"%s\"/></svg>\n",
                d.toUtf8().constData());
    return 0;
}
