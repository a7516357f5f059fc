#pragma once

// Node names and other outside texts carry emoji (flags above all). They are
// drawn in the colour emoji font, everything else in the text's own style:
// the text is split into runs, each emoji sequence one run.

#include <QList>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace kerravo {

struct TextRun {
    QString text;
    bool emoji = false;
    bool operator==(const TextRun &) const = default;
};

// One emoji sequence: keycaps, pictographs with their variation selector and
// skin tone, joined sequences, flag pairs and tag sequences.
const QString &emojiPattern();
QList<TextRun> splitEmojiRuns(const QString &text);

class EmojiTextModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;
    // The text as styled text for a QML Text: every character escaped, each
    // emoji run in the emoji font.
    Q_INVOKABLE static QString styledText(const QString &text);
};

} // namespace kerravo
