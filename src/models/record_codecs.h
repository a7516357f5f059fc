/*
 * Gives field types a Codec, a set of static functions that read a value from a JSON view, write
 * it as ordered_json, print it and hash it. Codecs of optionals, lists, sets and maps pass their
 * contents to the codec of the inner type, and a nested record goes to its own reader. A failed
 * read throws ReadError, which ends the read of everything around it until a reader catches it.
 * The view is a template parameter, so the same checks serve nlohmann and simdjson input. Hashes
 * follow equality: values that compare equal have to hash alike.
 */
#pragma once

// The codecs of the record machinery: how one field type is read from a JSON
// view, written, printed and hashed. Generic value types that print their
// members (VM2, Result) need only these; the field lists are in
// models/record_fields.h.

#include "models/bounded_list.h"
#include "models/callback.h"
#include "models/record_view.h"

#include <QSizeF>

#include <algorithm>
#include <functional>
#include <type_traits>

namespace kerravo::record {

// ---- codecs: read (from a present, non-null view), write, text and hash of one field type.

struct CodecBase {
    // The text for a required field that is absent. EnumCodec replaces it with one that lists the
    // accepted texts.
    static QString missing(const char *key) { return requiredText(key); }
};

// Declared without a body, so a field type that has no specialisation fails to compile instead of
// getting some default treatment.
template <typename T> struct Codec;

template <> struct Codec<bool> : CodecBase {
    template <typename V> static bool read(const V &v, const char *key) {
        if (!v.isBool())
            failType(key, "a boolean", kindOf(v));
        return v.boolean();
    }
    static ordered_json write(bool b) { return b; }
    static QString text(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }
    static std::size_t hash(bool b) { return b ? 1231 : 1237; }
};

// Integers accept any JSON number within their range and keep its integer
// part; a number outside it (1e300, -1 for an unsigned field) fails the read.
template <typename T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) struct Codec<T> : CodecBase {
    // write and hash pass the value through qint64, where a wider type would lose bits.
    static_assert(sizeof(T) <= sizeof(qint64));
    // The two bounds differ in type so that each can hold its end: the top of a 64-bit unsigned
    // type does not fit a qint64.
    static constexpr qint64 low =
        std::is_signed_v<T> ? static_cast<qint64>(std::numeric_limits<T>::min()) : 0;
    static constexpr quint64 high = static_cast<quint64>(std::numeric_limits<T>::max());

    template <typename V> static T read(const V &v, const char *key) {
        if (!v.isNumber())
            failType(key, "a number", kindOf(v));
        if (v.isReal()) {
            // The fraction is dropped before the range is tested, so 255.9 is a valid 255 for an
            // 8-bit unsigned field and -0.7 a valid 0. The test is written as a negation so that a
            // NaN, for which every comparison is false, fails too.
            const double whole = std::trunc(v.real());
            // Both bounds are exact in a double, or a power of two just past the range.
            if (!(whole >= static_cast<double>(low) && whole < static_cast<double>(high) + 1.0))
                failRange(key, low, high);
            return static_cast<T>(whole);
        }
        // integer() yields a qint64, so a whole number that does not fit one has to be refused
        // before it is called.
        if (!v.fitsInteger())
            failRange(key, low, high);
        const qint64 n = v.integer();
        // Only a positive number is compared as unsigned: -1 would turn into 18446744073709551615
        // and be refused even for a signed field.
        if (n < low || (n > 0 && static_cast<quint64>(n) > high))
            failRange(key, low, high);
        return static_cast<T>(n);
    }
    static ordered_json write(T n) { return static_cast<qint64>(n); }
    static QString text(T n) { return QString::number(n); }
    static std::size_t hash(T n) { return std::hash<qint64>{}(n); }
};

template <> struct Codec<double> : CodecBase {
    template <typename V> static double read(const V &v, const char *key) {
        if (!v.isNumber())
            failType(key, "a number", kindOf(v));
        return v.real();
    }
    static ordered_json write(double d) { return d; }
    static QString text(double d) { return realText(d); }
    // 0.0 equals -0.0, so both are given the same hash.
    static std::size_t hash(double d) { return d == 0.0 ? 0 : std::hash<double>{}(d); }
};

template <> struct Codec<QString> : CodecBase {
    template <typename V> static QString read(const V &v, const char *key) {
        if (!v.isString())
            failType(key, "a text", kindOf(v));
        return fromStd(v.string());
    }
    static ordered_json write(const QString &s) { return jsonText(s); }
    static QString text(const QString &s) { return s; }
    static std::size_t hash(const QString &s) { return qHash(s); }
};

template <> struct Codec<Number> : CodecBase {
    template <typename V> static Number read(const V &v, const char *key) {
        if (!v.isNumber())
            failType(key, "a number", kindOf(v));
        // A whole number too large for qint64 is kept as a real and loses digits instead of
        // failing the read: 18446744073709551615 becomes about 1.8446744073709552e19.
        return v.isReal() || !v.fitsInteger() ? Number(v.real()) : Number(v.integer());
    }
    static ordered_json write(const Number &n) {
        // The kind is kept, so a number read as an integer is written as one and a real stays a
        // real.
        return n.isReal() ? ordered_json(n.toDouble()) : ordered_json(n.toInt());
    }
    static QString text(const Number &n) {
        return n.isReal() ? realText(n.toDouble()) : QString::number(n.toInt());
    }
    // Number holds 1 and 1.0 to be equal, so both kinds are hashed as doubles. Large integers that
    // round to the same double share a hash, which costs no more than a collision.
    static std::size_t hash(const Number &n) { return Codec<double>::hash(n.toDouble()); }
};

template <> struct Codec<DateTime> : CodecBase {
    template <typename V> static DateTime read(const V &v, const char *key) {
        if (!v.isString())
            failType(key, "a date-time text", kindOf(v));
        // A text that does not parse gets a message of its own that quotes it, apart from the
        // wrong-type error above.
        if (auto d = DateTime::parseIso(v.string()))
            return *d;
        throw ReadError(QStringLiteral("\"%1\" is not a date-time: %2")
                            .arg(QString::fromLatin1(key), fromStd(v.string())));
    }
    static ordered_json write(const DateTime &d) { return jsonText(d.toIsoString()); }
    static QString text(const DateTime &d) { return d.toString(); }
    static std::size_t hash(const DateTime &d) {
        return combine(std::hash<qint64>{}(d.microsSinceEpoch), d.utc);
    }
};

// Durations travel as whole microseconds.
template <> struct Codec<Micros> : CodecBase {
    template <typename V> static Micros read(const V &v, const char *key) {
        // The qint64 codec does all the checks, so 1.5 is cut to 1 microsecond and an error still
        // names this field.
        return Micros(Codec<qint64>::read(v, key));
    }
    static ordered_json write(Micros d) { return static_cast<qint64>(d.count()); }
    static QString text(Micros d) { return durationText(d); }
    static std::size_t hash(Micros d) { return std::hash<qint64>{}(d.count()); }
};

// Any JSON value, stored as read.
template <> struct Codec<ordered_json> : CodecBase {
    // The key has no name here because no type of value is refused.
    template <typename V> static ordered_json read(const V &v, const char *) { return toOrderedJson(v); }
    static ordered_json write(const ordered_json &j) { return j; }
    static QString text(const ordered_json &j) {
        // A text prints without its JSON quotes; anything else prints as compact JSON.
        return j.is_string() ? fromStd(j.get_ref<const std::string &>()) : fromStd(j.dump());
    }
    static std::size_t hash(const ordered_json &j) { return std::hash<ordered_json>{}(j); }
};

// Has neither read nor write: a size can be printed and hashed, but not used as a JSON field.
template <> struct Codec<QSizeF> : CodecBase {
    static QString text(const QSizeF &s) {
        return QStringLiteral("Size(%1, %2)").arg(realText(s.width()), realText(s.height()));
    }
    static std::size_t hash(const QSizeF &s) {
        return combine(Codec<double>::hash(s.width()), Codec<double>::hash(s.height()));
    }
};

// Bounded lists and callbacks have no value of their own: identity only.
template <typename T> struct Codec<BoundedList<T>> : CodecBase {
    static QString text(const BoundedList<T> &l) {
        return QStringLiteral("BoundedList(capacity: %1, length: %2)").arg(l.capacity()).arg(l.size());
    }
    static std::size_t hash(const BoundedList<T> &l) { return std::hash<const void *>{}(l.identity()); }
};
template <typename Sig> struct Codec<Callback<Sig>> : CodecBase {
    // Callbacks all print the same word, so two that differ can look alike in a record's text.
    static QString text(const Callback<Sig> &) { return QStringLiteral("Closure"); }
    static std::size_t hash(const Callback<Sig> &c) { return std::hash<const void *>{}(c.identity()); }
};

// An enumeration through a table of JSON texts (by default EnumJsonTexts<E>).
template <typename E, typename Table = EnumJsonTexts<E>> struct EnumCodec {
    static QString supported() { return supportedValuesText(Table::texts.data(), Table::texts.size()); }
    // The key is ignored: the message lists the accepted texts but does not name the field.
    static QString missing(const char *) {
        return QStringLiteral("A value must be provided. Supported values: ") + supported();
    }
    static std::optional<E> lookUp(std::string_view text) { return enumFromTable<E>(Table::texts, text); }
    template <typename V> static E read(const V &v, const char *key) {
        if (!v.isString())
            failType(key, "a text", kindOf(v));
        if (auto e = lookUp(v.string()))
            return *e;
        throw ReadError(QLatin1Char('`') + fromStd(v.string()) +
                        QStringLiteral("`is not one of the supported values: ") + supported());
    }
    // The enumerator's value is the index into the table, so the table must hold its texts in the
    // order of the enumerators, counted from 0.
    static ordered_json write(E e) { return Table::texts[static_cast<std::size_t>(e)]; }
    static QString text(E e) {
        return QString::fromLatin1(EnumNames<E>::typeName) + QLatin1Char('.') + enumName(e);
    }
    static std::size_t hash(E e) { return static_cast<std::size_t>(e); }
};

template <typename E>
requires std::is_enum_v<E>
struct Codec<E> : EnumCodec<E> {
};

// An enumeration whose texts outside the table read as a fallback value.
template <auto Fallback> struct EnumOrCodec : EnumCodec<decltype(Fallback)> {
    using E = decltype(Fallback);
    // Hides the inherited read, while write stays the same: an unknown text that was read as the
    // fallback is written back as the fallback's own text. A value that is not a text still fails.
    template <typename V> static E read(const V &v, const char *key) {
        if (!v.isString())
            failType(key, "a text", kindOf(v));
        return EnumCodec<E>::lookUp(v.string()).value_or(Fallback);
    }
};

template <typename Inner> struct OptionalCodec : CodecBase {
    // Called for a value that is present and not null, so the optional it returns is always
    // filled; a failure of the inner codec passes through.
    template <typename V> static auto read(const V &v, const char *key) {
        return std::optional(Inner::read(v, key));
    }
    template <typename T> static ordered_json write(const std::optional<T> &o) {
        // An empty optional is written as a JSON null.
        return o ? Inner::write(*o) : ordered_json();
    }
    template <typename T> static QString text(const std::optional<T> &o) {
        return o ? Inner::text(*o) : QStringLiteral("null");
    }
    template <typename T> static std::size_t hash(const std::optional<T> &o) {
        // The 1 marks the value as present, so that one whose own hash is 0, such as 0.0, need not
        // hash like an empty optional.
        return o ? combine(1, Inner::hash(*o)) : 0;
    }
};
template <typename T> struct Codec<std::optional<T>> : OptionalCodec<Codec<T>> {};

template <typename Inner> struct ListCodec : CodecBase {
    template <typename V> static auto read(const V &v, const char *key) {
        if (!v.isArray())
            failType(key, "an array", kindOf(v));
        // The element type is taken from what Inner's read returns, without calling it, so a list
        // can use a codec other than its type's usual one, such as EnumOrCodec.
        QList<std::decay_t<decltype(Inner::read(v, key))>> out;
        out.reserve(static_cast<qsizetype>(v.size()));
        v.forEachElement([&](const auto &e) {
            // Inner's read expects a value that is not null, so nulls are stopped here. One bad
            // element fails the whole list, and the error names the list's key, not the element's
            // position.
            if (e.isNull())
                failType(key, "an array without null elements", "null");
            out.append(Inner::read(e, key));
        });
        return out;
    }
    template <typename T> static ordered_json write(const QList<T> &list) {
        ordered_json out = ordered_json::array();
        // The JSON value has no reserve of its own, so the array inside it is taken out to be
        // sized once and filled directly.
        auto &array = out.get_ref<ordered_json::array_t &>();
        array.reserve(static_cast<std::size_t>(list.size()));
        for (const auto &item : list)
            array.push_back(Inner::write(item));
        return out;
    }
    template <typename T> static QString text(const QList<T> &list) {
        QString out = QStringLiteral("[");
        for (qsizetype i = 0; i < list.size(); ++i)
            out += (i ? QStringLiteral(", ") : QString()) + Inner::text(list[i]);
        return out + QLatin1Char(']');
    }
    template <typename T> static std::size_t hash(const QList<T> &list) {
        // The items are mixed in one after the other, since lists are equal only in the same
        // order.
        std::size_t seed = static_cast<std::size_t>(list.size());
        for (const auto &item : list)
            seed = combine(seed, Inner::hash(item));
        return seed;
    }
};
template <typename T> struct Codec<QList<T>> : ListCodec<Codec<T>> {};

// Sets are written and printed in sorted order so that equal sets look alike.
template <typename T> struct Codec<QSet<T>> : CodecBase {
    // QSet has no fixed iteration order, so without sorting the same set could be written
    // differently each time. The item type needs a "<" for this.
    static QList<T> sorted(const QSet<T> &set) {
        QList<T> items(set.cbegin(), set.cend());
        std::sort(items.begin(), items.end());
        return items;
    }
    // Reading goes through the list codec, so null elements are refused here too; repeated ones
    // collapse, and [1, 1, 2] gives a set of two.
    template <typename V> static QSet<T> read(const V &v, const char *key) {
        const auto list = ListCodec<Codec<T>>::read(v, key);
        return QSet<T>(list.cbegin(), list.cend());
    }
    static ordered_json write(const QSet<T> &set) { return ListCodec<Codec<T>>::write(sorted(set)); }
    static QString text(const QSet<T> &set) {
        const QString list = ListCodec<Codec<T>>::text(sorted(set));
        // Swaps the list's brackets for braces: "[a, b]" becomes "{a, b}", and "[]" becomes "{}".
        return QLatin1Char('{') + list.mid(1, list.size() - 2) + QLatin1Char('}');
    }
    static std::size_t hash(const QSet<T> &set) {
        // A sum does not depend on the order of iteration, so equal sets hash alike without being
        // sorted first.
        std::size_t sum = 0;
        for (const auto &item : set)
            sum += Codec<T>::hash(item);
        return sum;
    }
};

// Keys of maps: texts, or enumerations by their JSON texts.
template <typename K> struct KeyCodec {
    // An unknown enumeration text fails the whole map, as no fallback applies to keys. The message
    // quotes that text and not the field's key, which is why the argument goes unused.
    static K fromText(std::string_view text, const char *key) {
        if constexpr (std::is_enum_v<K>) {
            if (auto e = EnumCodec<K>::lookUp(text))
                return *e;
            throw ReadError(QLatin1Char('`') + fromStd(text) +
                            QStringLiteral("`is not one of the supported values: ") +
                            EnumCodec<K>::supported());
        } else {
            (void)key;
            return fromStd(text);
        }
    }
    static std::string toText(const K &k) {
        // Relies on the same order of table and enumerators as EnumCodec's write.
        if constexpr (std::is_enum_v<K>)
            return EnumJsonTexts<K>::texts[static_cast<std::size_t>(k)];
        else
            return toStd(k);
    }
};

// Maps (QMap, or OrderedMap where the order reaches the core) from text or enum.
template <typename M, typename K, typename VC> struct MapCodec : CodecBase {
    template <typename V> static M read(const V &v, const char *key) {
        if (!v.isObject())
            failType(key, "an object", kindOf(v));
        M out;
        v.forEachMember([&](std::string_view k, const auto &e) {
            if (e.isNull())
                failType(key, "an object without null values", "null");
            // Should a view yield a key twice, the later value wins, as insert replaces in both
            // kinds of map; in an OrderedMap the entry keeps its first place.
            out.insert(KeyCodec<K>::fromText(k, key), VC::read(e, key));
        });
        return out;
    }
    template <typename F> static void each(const M &m, F &&f) {
        // Tells the two kinds of map apart: QMap has keyValueBegin, and its plain iterator yields
        // values alone, while OrderedMap iterates over pairs.
        if constexpr (requires { m.keyValueBegin(); }) {
            for (auto it = m.cbegin(); it != m.cend(); ++it)
                f(it.key(), it.value());
        } else {
            for (const auto &e : m)
                f(e.first, e.second);
        }
    }
    static ordered_json write(const M &m) {
        ordered_json out = ordered_json::object();
        auto &object = out.get_ref<ordered_json::object_t &>();
        each(m, [&](const K &k, const auto &value) {
            // Appends without looking for an equal key, which ordered_json's own insertion would
            // do by going through all entries. The keys of a map are distinct already.
            object.emplace_back(KeyCodec<K>::toText(k), VC::write(value));
        });
        return out;
    }
    static QString text(const M &m) {
        QString out = QStringLiteral("{");
        bool first = true;
        each(m, [&](const K &k, const auto &value) {
            // An enumeration key is printed in its text form here, not with the JSON text that
            // write uses.
            out += (first ? QString() : QStringLiteral(", ")) + Codec<K>::text(k) + QStringLiteral(": ") +
                   VC::text(value);
            first = false;
        });
        return out + QLatin1Char('}');
    }
    static std::size_t hash(const M &m) {
        std::size_t sum = 0;
        // Each key is combined with its value before summing, so that values exchanged between
        // keys can change the hash. The order does not enter: OrderedMaps that differ only in
        // order are unequal but share a hash.
        each(m, [&](const K &k, const auto &value) { sum += combine(Codec<K>::hash(k), VC::hash(value)); });
        return sum;
    }
};
template <typename K, typename T> struct Codec<QMap<K, T>> : MapCodec<QMap<K, T>, K, Codec<T>> {};
template <typename T> struct Codec<OrderedMap<T>> : MapCodec<OrderedMap<T>, QString, Codec<T>> {};

// Nested records, read by their own reader.
template <typename R>
requires requires(const R &r) {
    // Having toString() is enough to be taken for a record. The JSON members are needed only where
    // read or write is used, so a record without a JSON form can still be printed and hashed.
    r.toString();
}
struct Codec<R> : CodecBase {
    template <typename V> static ReadResult<R> readRaw(const V &v) {
        // The reader is chosen at compile time, so a record needs fromSimdjson only if it is read
        // from a simdjson view.
        if constexpr (V::simd)
            return R::fromSimdjson(v.raw());
        else
            return R::fromJson(v.raw());
    }
    template <typename V> static R read(const V &v, const char *key) {
        // Checked before the nested reader runs, so that the error names the field that holds the
        // record.
        if (!v.isObject())
            failType(key, "an object", kindOf(v));
        auto result = readRaw(v);
        // The nested reader returns its failure; throwing it again makes the outer read fail with
        // the same text.
        if (!result)
            throw ReadError(result.error());
        return std::move(*result);
    }
    static ordered_json write(const R &r) { return r.toJson(); }
    static QString text(const R &r) { return r.toString(); }
    static std::size_t hash(const R &r) {
        // A type without hash() gets a constant: equal values still hash alike, but all of them
        // collide.
        if constexpr (requires { r.hash(); })
            return r.hash();
        else
            return 0;
    }
};

// A nested record that falls back to its default when its own read fails
// (it must still be an object when present).
template <typename R> struct SafeRecordCodec : Codec<R> {
    template <typename V> static R read(const V &v, const char *key) {
        if (!v.isObject())
            failType(key, "an object", kindOf(v));
        // Uses readRaw because the inherited read would throw. The reason of a failure is dropped,
        // so the caller cannot tell a default put in here from one that was stored.
        auto result = Codec<R>::readRaw(v);
        return result ? std::move(*result) : R{};
    }
};

} // namespace kerravo::record
