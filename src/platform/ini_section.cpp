/*
 * Reads and edits one key of an INI text held in memory, leaving the other lines as they are. Both
 * directions split the text into lines and share the same two tests for headers and key lines. An
 * edit replaces, removes or adds a single line and returns the new text.
 */
#include "platform/ini_section.h"

#include <QByteArrayList>
#include <QList>

namespace kerravo {

namespace inisection {

namespace {
// Blanks around the brackets are ignored, those inside belong to the name: `[ a ]` is not section
// `a`.
bool isHeader(const QByteArray &line, QByteArray *name) {
    const QByteArray t = line.trimmed();
    if (t.size() < 2 || t.front() != '[' || t.back() != ']')
        return false;
    if (name)
        *name = t.mid(1, t.size() - 2);
    return true;
}
bool isKeyLine(const QByteArray &line, const QByteArray &key, QByteArray *value) {
    // Only the first `=` separates, and the value is kept untrimmed: `k = a=b` gives key `k` and
    // value ` a=b`.
    const qsizetype eq = line.indexOf('=');
    if (eq < 0 || line.left(eq).trimmed() != key)
        return false;
    if (value)
        *value = line.mid(eq + 1);
    return true;
}
} // namespace

std::optional<QString> value(const QByteArray &text, const QString &section, const QString &key) {
    const QByteArray wantSection = section.toUtf8();
    const QByteArray wantKey = key.toUtf8();
    bool inSection = false;
    for (const QByteArray &line : text.split('\n')) {
        QByteArray name;
        if (isHeader(line, &name)) {
            inSection = name == wantSection;
            continue;
        }
        QByteArray found;
        if (inSection && isKeyLine(line, wantKey, &found))
            return QString::fromUtf8(found);
    }
    return std::nullopt;
}

QByteArray withValue(const QByteArray &text, const QString &section, const QString &key,
                     const std::optional<QString> &newValue) {
    const QByteArray wantSection = section.toUtf8();
    const QByteArray wantKey = key.toUtf8();
    // Splitting an empty text would give one empty line, which would end up as a blank line at the
    // top.
    QList<QByteArray> lines = text.isEmpty() ? QList<QByteArray>() : text.split('\n');
    // A final newline leaves an empty last item after the split; it is dropped here and the
    // newline put back on joining.
    const bool endsWithNewline = text.endsWith('\n');
    if (endsWithNewline)
        lines.removeLast();
    // The lines of the section: from its header to the next header.
    qsizetype header = -1, end = lines.size();
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArray name;
        if (!isHeader(lines[i], &name))
            continue;
        if (header >= 0) {
            end = i;
            break;
        }
        if (name == wantSection)
            header = i;
    }
    const QByteArray newLine = newValue ? wantKey + '=' + newValue->toUtf8() : QByteArray();
    if (header >= 0) {
        // Tracks the last non-blank line, so a new key goes before the blank lines that separate
        // the next section: adding `y=2` to `[a]`, `x=1`, blank, `[b]` puts it right after `x=1`.
        qsizetype lastContent = header;
        for (qsizetype i = header + 1; i < end; ++i) {
            // Returns at the first match, so `end` is not used again after a removal has shifted
            // the lines.
            if (isKeyLine(lines[i], wantKey, nullptr)) {
                if (newValue)
                    lines[i] = newLine;
                else
                    lines.removeAt(i);
                QByteArray out = lines.join('\n');
                if (endsWithNewline || !out.isEmpty())
                    out += '\n';
                return out;
            }
            if (!lines[i].trimmed().isEmpty())
                lastContent = i;
        }
        if (!newValue)
            return text;
        lines.insert(lastContent + 1, newLine);
    } else {
        if (!newValue)
            return text;
        // One blank line sets the new section off, unless the text is empty or already ends with
        // one.
        if (!lines.isEmpty() && !lines.last().trimmed().isEmpty())
            lines << QByteArray();
        lines << '[' + wantSection + ']' << newLine;
    }
    return lines.join('\n') + '\n';
}

} // namespace inisection

} // namespace kerravo
