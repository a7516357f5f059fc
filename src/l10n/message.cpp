/*
 * Cuts message texts into literal and parameter pieces when a message is built, and joins them
 * with the arguments when it is applied. Both constructors go through piecesOf, so a parameter
 * piece holds an index below arity_, and apply compares the argument count with arity_ before it
 * uses such an index. A message has at least one form, and each form at least one piece.
 */
#include "l10n/message.h"

namespace kerravo {

std::vector<Message::Piece> Message::piecesOf(const QString &text, const QStringList &params) {
    std::vector<Piece> pieces;
    QString literal;
    qsizetype i = 0;
    while (i < text.size()) {
        if (!params.isEmpty() && text[i] == u'{') {
            const qsizetype close = text.indexOf(u'}', i + 1);
            if (close > i) {
                const int param = static_cast<int>(params.indexOf(text.mid(i + 1, close - i - 1)));
                if (param >= 0) {
                    if (!literal.isEmpty())
                        pieces.push_back({literal, -1});
                    literal.clear();
                    pieces.push_back({QString(), param});
                    i = close + 1;
                    continue;
                }
            }
        }
        // A brace that opens no known parameter is copied alone and the scan goes on behind it.
        // With the parameter n, "{a{n}" is first read as the unknown name "a{n"; the result is the
        // literal "{a" followed by the place of n.
        literal += text[i];
        ++i;
    }
    if (!literal.isEmpty() || pieces.empty())
        pieces.push_back({literal, -1});
    return pieces;
}

Message::Message(const QString &text, const QStringList &params) : arity_(static_cast<int>(params.size())) {
    forms_.push_back({PluralCategory::Other, piecesOf(text, params)});
}

Message::Message(const std::vector<std::pair<PluralCategory, QString>> &forms, const QStringList &params,
                 int selector, CatalogueLocale locale)
    : arity_(static_cast<int>(params.size())), selector_(selector), locale_(locale) {
    for (const auto &[category, text] : forms)
        forms_.push_back({category, piecesOf(text, params)});
    // apply reads the first form without a check, so an empty list must still leave one form here.
    if (forms_.empty())
        forms_.push_back({PluralCategory::Other, piecesOf(QString(), params)});
}

std::optional<QString> Message::apply(std::span<const MessageArg> args) const {
    if (static_cast<int>(args.size()) != arity_)
        return std::nullopt;
    const Form *form = &forms_.front();
    if (selector_ >= 0 && selector_ < arity_ && forms_.size() > 1) {
        const PluralCategory wanted =
            pluralCategoryOf(locale_, args[static_cast<std::size_t>(selector_)].text());
        const Form *other = nullptr;
        const Form *exact = nullptr;
        // The loop runs to the end, so of two forms with the same category the later one counts.
        for (const Form &f : forms_) {
            if (f.category == wanted)
                exact = &f;
            if (f.category == PluralCategory::Other)
                other = &f;
        }
        // Without a form for the count's category Other is taken, and without that the first form.
        form = exact ? exact : other ? other : form;
    }
    QString out;
    for (const Piece &piece : form->pieces)
        out += piece.param < 0 ? piece.text : args[static_cast<std::size_t>(piece.param)].text();
    return out;
}

Message simpleMessage(const QString &text) {
    return Message(text, {});
}

} // namespace kerravo
