#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace kerravo {

// Where the background managers write: printed lines go through the debug
// print hook (debugLine, which the global logger files under their tag), tagged
// info lines into the application log. Tests catch both in one ordered list.
struct BackgroundOutput {
    std::function<void(const QString &text)> print;                       // empty: debugLine
    std::function<void(const QString &tag, const QString &message)> info; // empty: SimpleLogger

    void printLine(const QString &text) const;
    void logInfo(const QString &tag, const QString &message) const;
};

// A box banner: the top rule, each line of `head` after "║ " padded to the
// frame, a middle rule, the lines of `body` likewise, and the bottom rule.
// `width` counts the "═" between the corners.
QString boxBanner(const QStringList &head, const QStringList &body, int width = 62);

// The rules of a box of `width` "═" between the corners.
QString boxTop(int width);
QString boxMiddle(int width);
QString boxBottom(int width);

// A duration as "H:MM:SS.ffffff".
QString durationText(qint64 us);

} // namespace kerravo
