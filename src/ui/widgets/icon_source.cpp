/*
 * Sorts an icon's source text by kind, gets the bytes of data URIs and local files, and decodes
 * bytes from any source into an image. `classifyIconSource` comes first, since `iconFilePath` and
 * `readIconFile` expect a source already known to be a file. `decodeIconImage` is the last step
 * and checks the size again, so it also holds for downloaded bytes; SVG passes through
 * `svgIsSelfContained` before it is rendered.
 */
#include "ui/widgets/icon_source.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QRegularExpression>
#include <QUrl>
#include <QXmlStreamReader>

namespace kerravo {

std::optional<QByteArray> decodeDataUriImage(const QString &text) {
    if (text.size() > IconLimits::maxEncodedBytes)
        return std::nullopt;
    static const QRegularExpression re(QStringLiteral("base64,(.*)"));
    const auto m = re.match(text);
    if (!m.hasMatch() || m.capturedLength(1) == 0)
        return std::nullopt;
    // Aborting on errors refuses the whole text at a stray character, where the default would skip
    // it.
    const auto decoded =
        QByteArray::fromBase64Encoding(m.captured(1).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // The cap on the text is not enough: 2,097,152 characters of base64 can hold 1,572,864 bytes,
    // above the 1,048,576 allowed.
    if (!decoded || decoded.decoded.isEmpty() || decoded.decoded.size() > IconLimits::maxImageBytes)
        return std::nullopt;
    return decoded.decoded;
}

IconSourceKind classifyIconSource(const QString &text) {
    if (text.isEmpty())
        return IconSourceKind::empty;
    if (text.startsWith(QLatin1String("data:"), Qt::CaseInsensitive))
        return decodeDataUriImage(text) ? IconSourceKind::dataUri : IconSourceKind::refused;
    // Tested before URL parsing: a bare path has no scheme and would end up refused below.
    if (text.startsWith(u'/'))
        return IconSourceKind::file;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return IconSourceKind::refused;
    const QString scheme = url.scheme();
    if ((scheme == QLatin1String("https") || scheme == QLatin1String("http")) && !url.host().isEmpty())
        return IconSourceKind::web;
    if (scheme == QLatin1String("file") && url.isLocalFile() && !url.toLocalFile().isEmpty())
        return IconSourceKind::file;
    return IconSourceKind::refused;
}

QString iconFilePath(const QString &text) {
    // A bare path is used as written, while a file URL is percent-decoded: `a%20b.png` in it
    // becomes `a b.png`.
    return text.startsWith(u'/') ? text : QUrl(text, QUrl::StrictMode).toLocalFile();
}

std::optional<QByteArray> readIconFile(const QString &path) {
    const QFileInfo info(path);
    // Regular files only: a device or a pipe would never end.
    if (!info.isFile() || info.size() > IconLimits::maxImageBytes)
        return std::nullopt;
    QFile file(info.absoluteFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Asks for one byte over the cap, so a file that grew after the size check shows up as too big
    // instead of being cut off.
    QByteArray bytes = file.read(IconLimits::maxImageBytes + 1);
    if (bytes.isEmpty() || bytes.size() > IconLimits::maxImageBytes)
        return std::nullopt;
    return bytes;
}

namespace {

bool localReference(QStringView value) {
    const QStringView v = value.trimmed();
    return v.isEmpty() || v.startsWith(u'#') || v.startsWith(QLatin1String("data:"), Qt::CaseInsensitive);
}

// Every url(...) in a style text must point inside the document.
bool stylesAreLocal(const QString &text) {
    if (text.contains(QLatin1String("@import"), Qt::CaseInsensitive))
        return false;
    // Captures what follows the bracket and an optional quote: `url('#g')` gives `#g`, which is
    // local, and `url(other.svg)` gives `other.svg`, which is not.
    static const QRegularExpression url(QStringLiteral("url\\s*\\(\\s*['\"]?([^'\")]*)"),
                                        QRegularExpression::CaseInsensitiveOption);
    auto it = url.globalMatch(text);
    while (it.hasNext())
        if (!localReference(it.next().capturedView(1)))
            return false;
    return true;
}

} // namespace

bool svgIsSelfContained(const QByteArray &svg) {
    if (svg.size() > IconLimits::maxImageBytes)
        return false;
    QXmlStreamReader xml(svg);
    int depth = 0;
    bool sawSvg = false;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::DTD:
        case QXmlStreamReader::EntityReference:
        case QXmlStreamReader::ProcessingInstruction:
            return false;
        case QXmlStreamReader::StartElement: {
            // The root counts as 1, so 64 nested levels pass and the 65th is refused.
            if (++depth > IconLimits::maxSvgDepth)
                return false;
            const QStringView name = xml.name();
            if (depth == 1) {
                if (name != QLatin1String("svg"))
                    return false;
                sawSvg = true;
            }
            if (name == QLatin1String("script") || name == QLatin1String("foreignObject"))
                return false;
            for (const QXmlStreamAttribute &a : xml.attributes()) {
                // `name` leaves out the namespace prefix, so `xlink:href` is checked as well.
                if (a.name() == QLatin1String("href") && !localReference(a.value()))
                    return false;
                if (a.name().startsWith(QLatin1String("on")))
                    return false;
                // Attributes such as `fill` and `filter` can hold a `url()` too, so the check is
                // not limited to `style`.
                if (!stylesAreLocal(a.value().toString()))
                    return false;
            }
            break;
        }
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        case QXmlStreamReader::Characters:
            // The contents of a `style` element arrive as characters; other text is held to the
            // same rule.
            if (!stylesAreLocal(xml.text().toString()))
                return false;
            break;
        default:
            break;
        }
    }
    // A parse error also ends the loop, so a truncated document is caught here.
    return sawSvg && !xml.hasError();
}

QImage decodeIconImage(const QByteArray &bytes, bool svg, QSize requested) {
    if (bytes.isEmpty() || bytes.size() > IconLimits::maxImageBytes)
        return {};
    if (svg && !svgIsSelfContained(bytes))
        return {};
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer, svg ? QByteArray("svg") : QByteArray());
    reader.setAllocationLimit(16); // megabytes
    if (svg) {
        // A side of 0 counts as no size given. Each side is capped on its own: 2000 x 500 becomes
        // 1024 x 500.
        const QSize side = requested.isValid() && !requested.isEmpty() ? requested : QSize(64, 64);
        reader.setScaledSize(side.boundedTo(QSize(IconLimits::maxSide, IconLimits::maxSide)));
    } else {
        // Asked for ahead of `read`, so an oversized raster is refused before its pixels are read.
        const QSize size = reader.size();
        if (!size.isValid() || size.width() > IconLimits::maxSide || size.height() > IconLimits::maxSide)
            return {};
        // Fits the picture inside the request without distorting it: 800 x 400 for 64 x 64 gives
        // 64 x 32.
        if (requested.isValid() && !requested.isEmpty())
            reader.setScaledSize(size.scaled(requested, Qt::KeepAspectRatio));
    }
    return reader.read();
}

} // namespace kerravo
