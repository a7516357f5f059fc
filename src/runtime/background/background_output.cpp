/*
 * Passes lines to the hooks that are set, or else to the application's own loggers, and builds the
 * texts the background managers print: box banners and durations.
 */
#include "runtime/background/background_output.h"
#include "runtime/log.h"

#include "runtime/simple_logger.h"

namespace kerravo {

void BackgroundOutput::printLine(const QString &text) const {
    if (print)
        print(text);
    else
        debugLine(text);
}

void BackgroundOutput::logInfo(const QString &tag, const QString &message) const {
    if (info)
        info(tag, message);
    else
        SimpleLogger::instance().info(tag, message);
}

namespace {
QString rule(QChar left, QChar right, int width) {
    return QString(left) + QString(width, QChar(0x2550)) + QString(right);
}

// The blank after the left border counts towards the width, hence the padding to width - 1. Longer
// text is not cut and pushes the right border outwards.
QString framed(const QString &text, int width) {
    return QStringLiteral("║ ") + text.leftJustified(width - 1, QLatin1Char(' ')) + QStringLiteral("║");
}
} // namespace

QString boxTop(int width) {
    return rule(QChar(0x2554), QChar(0x2557), width);
}
QString boxMiddle(int width) {
    return rule(QChar(0x2560), QChar(0x2563), width);
}
QString boxBottom(int width) {
    return rule(QChar(0x255A), QChar(0x255D), width);
}

// Expects a duration of zero or more. The hours are neither padded nor wrapped at 24:
// 3'723'000'045 us is 3723 seconds and 45 us, giving "1:02:03.000045".
QString durationText(qint64 us) {
    const qint64 seconds = us / 1'000'000;
    return QStringLiteral("%1:%2:%3.%4")
        .arg(seconds / 3600)
        .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'))
        .arg(us % 1'000'000, 6, 10, QLatin1Char('0'));
}

QString boxBanner(const QStringList &head, const QStringList &body, int width) {
    QStringList lines{boxTop(width)};
    for (const QString &line : head)
        lines << framed(line, width);
    lines << boxMiddle(width);
    for (const QString &line : body)
        lines << framed(line, width);
    lines << boxBottom(width);
    return lines.join(QLatin1Char('\n'));
}

} // namespace kerravo
