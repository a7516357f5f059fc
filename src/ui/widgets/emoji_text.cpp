/*
 * Marks up the emoji in a text so they are drawn in the emoji font. splitEmojiRuns cuts the text
 * at each match of emojiPattern, and styledText escapes the runs and wraps the emoji ones in a
 * font tag.
 */
#include "ui/widgets/emoji_text.h"

#include "ui/shell/icons.h"

#include <QRegularExpression>

namespace kerravo {

// The order of the alternatives matters: a flag's two indicators must be tried as a pair before
// the last branch, which would take them singly. A plain digit doesn't match, since the keycap
// branch needs its closing mark.
const QString &emojiPattern() {
    // Written from the Unicode emoji sequence kinds; the pictograph class is
    // PCRE2's Extended_Pictographic property.
    static const QString pattern = QStringLiteral(
        "[#*0-9]\\x{FE0F}?\\x{20E3}"                    // keycap
        "|\\x{1F3F4}[\\x{E0020}-\\x{E007E}]+\\x{E007F}" // tag sequence (subdivision flag)
        "|[\\x{1F1E6}-\\x{1F1FF}]{2}"                   // regional indicator pair (flag)
        "|(?:\\p{Extended_Pictographic}|[\\x{1F1E6}-\\x{1F1FF}])\\x{FE0F}?[\\x{1F3FB}-\\x{1F3FF}]?"
        "(?:\\x{200D}\\p{Extended_Pictographic}\\x{FE0F}?[\\x{1F3FB}-\\x{1F3FF}]?)*");
    return pattern;
}

// The runs joined together give the text again. Neighbouring emoji become separate runs, and an
// empty text gives none.
QList<TextRun> splitEmojiRuns(const QString &text) {
    static const QRegularExpression re(emojiPattern());
    QList<TextRun> runs;
    qsizetype pos = 0;
    auto it = re.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        if (m.capturedStart() > pos)
            runs.append({text.mid(pos, m.capturedStart() - pos), false});
        runs.append({m.captured(), true});
        pos = m.capturedEnd();
    }
    if (pos < text.size())
        runs.append({text.mid(pos), false});
    return runs;
}

QString EmojiTextModel::styledText(const QString &text) {
    QString out;
    for (const TextRun &run : splitEmojiRuns(text)) {
        // Escaped because the result is read as markup: a<b must arrive as a&lt;b, not open a tag.
        const QString escaped = run.text.toHtmlEscaped();
        if (run.emoji)
            out += QStringLiteral("<font face=\"") + emojiFontFamily + QStringLiteral("\">") + escaped +
                   QStringLiteral("</font>");
        else
            out += escaped;
    }
    return out;
}

} // namespace kerravo
