#pragma once

#include <optional>
#include <span>
#include <vector>

#include <QString>
#include <QStringList>

#include "l10n/message_arg.h"

namespace kerravo {

// A catalogue message: a constant text, or a template with one or more
// parameter places. Filling is one pass over the template's pieces, so an
// argument that itself contains "{name}" goes in as it is.
class Message {
public:
    // A template whose "{name}" places name the given parameters; with no
    // parameters the text is constant and braces in it are plain text.
    Message(const QString &text, const QStringList &params);

    int arity() const { return arity_; }

    // The text with the arguments put in; none when the number of arguments
    // differs from the number of parameters.
    std::optional<QString> apply(std::span<const MessageArg> args) const;

private:
    struct Piece {
        QString text;   // literal text, when param < 0
        int param = -1; // index of the argument that goes here
    };
    std::vector<Piece> pieces_;
    int arity_ = 0;
};

// A constant message.
Message simpleMessage(const QString &text);

} // namespace kerravo
