#pragma once

// Images given as text (group icons, the icon configuration, flags): a data
// URI, a web address (http or https) or a local file (an absolute path or a
// file: URL). Everything else is refused and the view shows its default
// icon. Sizes and counts are capped, only regular files are read, and an SVG
// must not reach outside itself.

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <optional>

namespace kerravo {

struct IconLimits {
    static constexpr qsizetype maxEncodedBytes = 2 * 1024 * 1024; // of a data URI's text
    static constexpr qsizetype maxImageBytes = 1024 * 1024;       // decoded or downloaded
    static constexpr int maxSide = 1024;                          // pixels of a raster image
    static constexpr int maxConcurrentDownloads = 10;
    static constexpr int maxCachedImages = 256;
    static constexpr int maxSvgDepth = 64;
};

// The bytes after the first "base64," of the text (up to the line's end),
// decoded as standard base64; nothing when absent, empty, broken or too big.
std::optional<QByteArray> decodeDataUriImage(const QString &text);

enum class IconSourceKind { empty, dataUri, web, file, refused };
IconSourceKind classifyIconSource(const QString &text);

// The local path of a source of kind `file`.
QString iconFilePath(const QString &text);
// The bytes of a regular file within the size cap; nothing otherwise.
std::optional<QByteArray> readIconFile(const QString &path);

// True when the SVG document is well formed and refers to nothing outside
// itself: no document type (entities), scripts, foreign content, and every
// link or url() local ("#id") or an embedded data URI.
bool svgIsSelfContained(const QByteArray &svg);

// Decodes image bytes within the limits; `svg` renders at `requested` (or
// 64 x 64 when none is given). A null image when the bytes are refused.
QImage decodeIconImage(const QByteArray &bytes, bool svg, QSize requested);

} // namespace kerravo
