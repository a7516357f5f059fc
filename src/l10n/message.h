#pragma once

#include <optional>
#include <span>
#include <vector>

#include <QString>
#include <QStringList>

#include "l10n/message_arg.h"
#include "l10n/plural_rules.h"

namespace kerravo {

// A catalogue message: a constant text, or a template with one or more
// parameter places. Filling is one pass over the template's pieces, so an
// argument that itself contains "{name}" goes in as it is. A count text has a
// template per plural category of its language, chosen by one argument.
class Message {
public:
    // A template whose "{name}" places name the given parameters; with no
    // parameters the text is constant and braces in it are plain text.
    Message(const QString &text, const QStringList &params);

    // A count text: the forms by category (one of them "other", used for any
    // category without a form), chosen by the count in the argument `selector`
    // under the plural rules of the language.
    Message(const std::vector<std::pair<PluralCategory, QString>> &forms, const QStringList &params,
            int selector, CatalogueLocale locale);

    int arity() const { return arity_; }

    // The text with the arguments put in; none when the number of arguments
    // differs from the number of parameters.
    std::optional<QString> apply(std::span<const MessageArg> args) const;

private:
    struct Piece {
        QString text;   // literal text, when param < 0
        int param = -1; // index of the argument that goes here
    };
    struct Form {
        PluralCategory category = PluralCategory::Other;
        std::vector<Piece> pieces;
    };
    static std::vector<Piece> piecesOf(const QString &text, const QStringList &params);

    std::vector<Form> forms_;
    int arity_ = 0;
    int selector_ = -1;
    CatalogueLocale locale_ = CatalogueLocale::En;
};

// A constant message.
Message simpleMessage(const QString &text);

} // namespace kerravo
