#pragma once

// Readers, writers and text forms shared by the settings records of the
// stored configuration. A reader treats a missing key and null alike and
// fails the whole read on a value of the wrong type or an unknown name.

#include "models/json.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>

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

// Thrown inside the readers only; fromJson turns it into a ReadResult.
struct ReadError : std::runtime_error {
    explicit ReadError(const QString &message) : std::runtime_error(toStd(message)) {}
};

template <typename T, typename Read> ReadResult<T> guarded(Read read) {
    try {
        return read();
    } catch (const ReadError &e) {
        return ReadResult<T>::failure(QString::fromUtf8(e.what()));
    }
}

template <typename E> QString supportedValues() {
    QStringList out;
    for (const char *name : EnumNames<E>::names)
        out.append(QString::fromLatin1(name));
    return out.join(QStringLiteral(", "));
}

// The value under key, or nullptr when it is missing or null.
const ordered_json *find(const ordered_json &object, const char *key);
[[noreturn]] void typeError(const char *key, const char *expected, const ordered_json &found);

bool readBool(const ordered_json &object, const char *key, bool fallback);
std::optional<QString> readOptionalText(const ordered_json &object, const char *key);
QString readText(const ordered_json &object, const char *key, const QString &fallback);
QString requireText(const ordered_json &object, const char *key);
std::optional<double> readOptionalReal(const ordered_json &object, const char *key);
// Any JSON number, truncated toward zero.
qint64 intFromJson(const ordered_json &value, const char *key);
std::optional<qint64> readOptionalInt(const ordered_json &object, const char *key);
std::optional<QStringList> readOptionalTextList(const ordered_json &object, const char *key);
// An object of texts, its entries in stored order.
std::optional<QList<std::pair<QString, QString>>> readOptionalTextMap(const ordered_json &object,
                                                                      const char *key);
// The nested object under key, or nullptr when absent; anything else fails.
const ordered_json *readOptionalObject(const ordered_json &object, const char *key);
// The array under key, or nullptr when absent; anything else fails.
const ordered_json *readOptionalArray(const ordered_json &object, const char *key);

template <typename E> E enumFromJson(const ordered_json &value, const char *key) {
    if (!value.is_string())
        typeError(key, "a text", value);
    const auto &text = value.get_ref<const std::string &>();
    if (auto e = enumFromName<E>(text))
        return *e;
    throw ReadError(QStringLiteral("`%1` is not one of the supported values: %2")
                        .arg(fromStd(text), supportedValues<E>()));
}

template <typename E> std::optional<E> readOptionalEnum(const ordered_json &object, const char *key) {
    const auto *v = find(object, key);
    if (!v)
        return std::nullopt;
    return enumFromJson<E>(*v, key);
}

template <typename E> E readEnum(const ordered_json &object, const char *key, E fallback) {
    return readOptionalEnum<E>(object, key).value_or(fallback);
}

template <typename E> E requireEnum(const ordered_json &object, const char *key) {
    if (auto e = readOptionalEnum<E>(object, key))
        return *e;
    throw ReadError(QStringLiteral("A value must be provided. Supported values: ") + supportedValues<E>());
}

// A nested record read by its own reader; its failure fails the outer read.
template <typename R> R readNested(const ordered_json &object) {
    auto read = R::fromJson(object);
    if (!read)
        throw ReadError(read.error());
    return std::move(*read);
}

inline ordered_json optionalJson(const std::optional<QString> &value) {
    return value ? ordered_json(*value) : ordered_json(nullptr);
}
inline ordered_json optionalJson(const std::optional<double> &value) {
    return value ? ordered_json(*value) : ordered_json(nullptr);
}
inline ordered_json optionalJson(const std::optional<qint64> &value) {
    return value ? ordered_json(*value) : ordered_json(nullptr);
}

} // namespace settings_json

// Text forms: Name(field: value, ...). Values as the records' conventions
// say: texts bare, absent as null, reals with a fraction digit, enums as
// Enum.value, lists in [], sets and maps in {}.
class TextForm {
public:
    explicit TextForm(const char *name) : text_(QString::fromLatin1(name) + QLatin1Char('(')) {}

    template <typename T> TextForm &field(const char *name, const T &value) {
        if (!first_)
            text_ += QStringLiteral(", ");
        first_ = false;
        text_ += QString::fromLatin1(name) + QStringLiteral(": ") + valueText(value);
        return *this;
    }
    QString done() const { return text_ + QLatin1Char(')'); }

    static QString valueText(const QString &v) { return v; }
    static QString valueText(bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); }
    static QString valueText(double v);
    template <typename T>
    requires std::is_integral_v<T>
    static QString valueText(T v) { return QString::number(v); }
    template <typename E>
    requires std::is_enum_v<E>
    static QString valueText(E v) {
        return QString::fromLatin1(EnumNames<E>::typeName) + QLatin1Char('.') + enumName(v);
    }
    template <typename T> static QString valueText(const std::optional<T> &v) {
        return v ? valueText(*v) : QStringLiteral("null");
    }
    template <typename T> static QString valueText(const QList<T> &list) {
        QStringList parts;
        for (const auto &item : list)
            parts.append(valueText(item));
        return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    template <typename T> static QString valueText(const QSet<T> &set) {
        QStringList parts;
        for (const auto &item : set)
            parts.append(valueText(item));
        return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    template <typename T> static QString valueText(const std::set<T> &set) {
        QStringList parts;
        for (const auto &item : set)
            parts.append(valueText(item));
        return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    template <typename K, typename V> static QString valueText(const QMap<K, V> &map) {
        QStringList parts;
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            parts.append(valueText(it.key()) + QStringLiteral(": ") + valueText(it.value()));
        return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    template <typename R>
    requires requires(const R &r) { r.toString(); }
    static QString valueText(const R &record) { return record.toString(); }

private:
    QString text_;
    bool first_ = true;
};

} // namespace kerravo
