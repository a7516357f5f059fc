#pragma once

#include <concepts>

#include <QString>

namespace kerravo {

// One value put into a parametrised message: a text, which goes in unchanged,
// or a whole number, which goes in as its plain digits. Amounts, sizes and dates
// are written by the page before they get here, so there is no floating form.
class MessageArg {
public:
    MessageArg(const QString &text) : text_(text) {}
    MessageArg(const char *utf8) : text_(QString::fromUtf8(utf8)) {}
    template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>) MessageArg(T number)
        : text_(QString::number(number)) {}
    MessageArg(double) = delete;
    MessageArg(bool) = delete;

    const QString &text() const { return text_; }

private:
    QString text_;
};

} // namespace kerravo
