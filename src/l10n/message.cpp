#include "l10n/message.h"

namespace kerravo {

Message::Message(const QString &text, const QStringList &params) : arity_(static_cast<int>(params.size())) {
    QString literal;
    qsizetype i = 0;
    while (i < text.size()) {
        if (arity_ > 0 && text[i] == u'{') {
            const qsizetype close = text.indexOf(u'}', i + 1);
            if (close > i) {
                const int param = static_cast<int>(params.indexOf(text.mid(i + 1, close - i - 1)));
                if (param >= 0) {
                    if (!literal.isEmpty())
                        pieces_.push_back({literal, -1});
                    literal.clear();
                    pieces_.push_back({QString(), param});
                    i = close + 1;
                    continue;
                }
            }
        }
        literal += text[i];
        ++i;
    }
    if (!literal.isEmpty() || pieces_.empty())
        pieces_.push_back({literal, -1});
}

std::optional<QString> Message::apply(std::span<const MessageArg> args) const {
    if (static_cast<int>(args.size()) != arity_)
        return std::nullopt;
    QString out;
    for (const Piece &piece : pieces_)
        out += piece.param < 0 ? piece.text : args[static_cast<std::size_t>(piece.param)].text();
    return out;
}

Message simpleMessage(const QString &text) {
    return Message(text, {});
}

} // namespace kerravo
