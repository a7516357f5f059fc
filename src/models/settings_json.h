#pragma once

// The outcome type of the records' JSON readers, the error they raise inside,
// and the name tables of enumerations.

#include "models/json.h"

#include <QString>

#include <array>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace kerravo {

// The outcome of a JSON read: the record, or the error text.
template <typename T> class ReadResult {
public:
    ReadResult(T value) : value_(std::move(value)) {}
    static ReadResult failure(QString error) { return ReadResult(std::move(error), 0); }

    explicit operator bool() const { return value_.has_value(); }
    const T &operator*() const & { return *value_; }
    T &&operator*() && { return std::move(*value_); }
    T &operator*() & { return *value_; }
    const T *operator->() const { return &*value_; }
    const QString &error() const { return error_; }

private:
    ReadResult(QString error, int) : error_(std::move(error)) {}
    std::optional<T> value_;
    QString error_;
};

// Names of an enumeration's values, in declared order, and the enumeration's
// name for text forms. Each enumeration specialises it.
template <typename E> struct EnumNames;

template <typename E> QString enumName(E value) {
    return QString::fromLatin1(EnumNames<E>::names[static_cast<std::size_t>(value)]);
}

template <typename E> std::optional<E> enumFromName(std::string_view text) {
    const auto &names = EnumNames<E>::names;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (text == names[i])
            return static_cast<E>(i);
    return std::nullopt;
}

namespace settings_json {
// Raised inside the readers only; fromJson turns it into a ReadResult.
struct ReadError : std::runtime_error {
    explicit ReadError(const QString &message) : std::runtime_error(toStd(message)) {}
};
} // namespace settings_json

// Text forms of values: a real number always with a fraction digit (0.0).
struct TextForm {
    static QString valueText(double v);
};

} // namespace kerravo
