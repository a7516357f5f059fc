#pragma once

// The field lists of the record machinery: one list per record drives its
// JSON reader, JSON writer, text form and hash, so that a field is named once.
//
//   KERRAVO_RECORD_FIELDS(Tun,
//       field("enable", &Tun::enable),
//       field("autoRoute", "auto-route", &Tun::autoRoute),   // text-form name, JSON key
//       field("dnsHijack", "dns-hijack", &Tun::dnsHijack));
//   KERRAVO_DEFINE_JSON_RECORD(Tun)
//
// Reading: a missing key and null alike keep the field's default (nothing
// for an optional); a `required` field fails instead; a value of the wrong
// JSON type fails the whole read. A field may name its own codec, e.g.
// field<SafeRecordCodec<Tun>>(...). Include this header in sources only.

#include "models/record_codecs.h"
#include "models/record_secrets.h"

#include <tuple>
#include <type_traits>
#include <vector>

namespace kerravo::record {

// ---- field lists

enum FieldFlag : unsigned {
    required = 1u, // absent fails the read
    notRead = 2u,  // written, but the reader leaves the default
    notJson = 4u,  // neither written nor read (run-time only)
    secret = 8u,   // a text hidden in the text form; the preferences store seals it at rest
};

template <typename R, typename M, typename C> struct FieldSpec {
    using Codec = C;
    const char *name;
    const char *key;
    M R::*member;
    unsigned flags;
};

template <typename C = void, typename R, typename M>
constexpr auto field(const char *name, const char *key, M R::*member, unsigned flags = 0) {
    return FieldSpec<R, M, std::conditional_t<std::is_void_v<C>, Codec<M>, C>>{name, key, member, flags};
}
template <typename C = void, typename R, typename M>
constexpr auto field(const char *name, M R::*member, unsigned flags = 0) {
    return field<C>(name, name, member, flags);
}

// Specialised once per record by KERRAVO_RECORD_FIELDS.
template <typename R> struct Fields;

// A check that a record's field list names every member of the record: the
// listed members, by their place in an object, must cover it from end to end
// with nothing between them but alignment padding. Each field list registers
// its check; tests run them all.
struct FieldListCheck {
    const char *name;
    QString (*gap)(); // empty: the list covers the record
};
std::vector<FieldListCheck> &fieldListChecks();

template <typename R> QString fieldListGap() {
    struct Span {
        std::size_t offset, size, align;
        const char *name;
    };
    const R sample{};
    const auto *base = reinterpret_cast<const char *>(&sample);
    std::vector<Span> spans;
    std::apply(
        [&](const auto &...f) {
            (spans.push_back(Span{
                 static_cast<std::size_t>(reinterpret_cast<const char *>(&(sample.*(f.member))) - base),
                 sizeof(sample.*(f.member)), alignof(std::decay_t<decltype(sample.*(f.member))>), f.name}),
             ...);
        },
        Fields<R>::list);
    std::sort(spans.begin(), spans.end(), [](const Span &a, const Span &b) { return a.offset < b.offset; });
    const auto alignUp = [](std::size_t n, std::size_t a) { return (n + a - 1) / a * a; };
    std::size_t end = 0;
    for (const Span &span : spans) {
        if (span.offset != alignUp(end, span.align))
            return QStringLiteral("a member before \"%1\" is not in the field list")
                .arg(QLatin1String(span.name));
        end = span.offset + span.size;
    }
    if (alignUp(end, alignof(R)) != sizeof(R))
        return QStringLiteral("a member after the last listed one is not in the field list");
    return {};
}

template <typename R> struct FieldListRegistration {
    FieldListRegistration() { fieldListChecks().push_back({Fields<R>::name, &fieldListGap<R>}); }
};

template <typename R, typename V> R readObject(const V &object) {
    if (!object.isObject())
        failType(Fields<R>::name, "an object", kindOf(object));
    R r;
    std::apply(
        [&](const auto &...f) {
            (
                [&](const auto &fd) {
                    using F = std::decay_t<decltype(fd)>;
                    if (fd.flags & (notRead | notJson))
                        return;
                    const auto v = object.member(fd.key);
                    if (!v || v->isNull()) {
                        if (fd.flags & required)
                            throw ReadError(F::Codec::missing(fd.key));
                        return;
                    }
                    r.*(fd.member) = F::Codec::read(*v, fd.key);
                }(f),
                ...);
        },
        Fields<R>::list);
    return r;
}

template <typename R, typename V> ReadResult<R> readView(const V &object) {
    try {
        return ReadResult<R>(readObject<R>(object));
    } catch (const ReadError &e) {
        return ReadResult<R>::failure(QString::fromUtf8(e.what()));
    }
}

template <typename R, typename J> ReadResult<R> read(const J &object) {
    return readView<R>(JsonView<J>(object));
}

template <typename R> ordered_json write(const R &r) {
    ordered_json out = ordered_json::object();
    auto &object = out.get_ref<ordered_json::object_t &>();
    object.reserve(std::tuple_size_v<std::decay_t<decltype(Fields<R>::list)>>);
    std::apply(
        [&](const auto &...f) {
            (
                [&](const auto &fd) {
                    using F = std::decay_t<decltype(fd)>;
                    if (!(fd.flags & notJson))
                        object.emplace_back(fd.key, F::Codec::write(r.*(fd.member)));
                }(f),
                ...);
        },
        Fields<R>::list);
    return out;
}

// Where secret fields can sit inside a member of type M: nested records that
// hold secrets (models/record_secrets.h), and the elements of optionals,
// lists and maps.
template <typename M> struct SecretsIn {
    static void visit(ordered_json &, const SecretVisitor &) {}
};
template <typename R>
requires(SecretFields<R>::any) struct SecretsIn<R> {
    static void visit(ordered_json &j, const SecretVisitor &v) {
        if (j.is_object())
            SecretFields<R>::visit(j, v);
    }
};
template <typename T> struct SecretsIn<std::optional<T>> : SecretsIn<T> {};
template <typename T> struct SecretsInElements {
    static void visit(ordered_json &j, const SecretVisitor &v) {
        if (j.is_array() || j.is_object())
            for (auto &e : j)
                SecretsIn<T>::visit(e, v);
    }
};
template <typename T> struct SecretsIn<QList<T>> : SecretsInElements<T> {};
template <typename T> struct SecretsIn<BoundedList<T>> : SecretsInElements<T> {};
template <typename K, typename T> struct SecretsIn<QMap<K, T>> : SecretsInElements<T> {};
template <typename T> struct SecretsIn<OrderedMap<T>> : SecretsInElements<T> {};

template <typename R> void visitSecrets(ordered_json &written, const SecretVisitor &visit) {
    static_assert(SecretFields<R>::any, "a record with secret fields is listed in models/record_secrets.h");
    if (!written.is_object())
        return;
    std::apply(
        [&](const auto &...f) {
            (
                [&](const auto &fd) {
                    using M = std::decay_t<decltype(std::declval<R>().*(fd.member))>;
                    if (fd.flags & notJson)
                        return;
                    const auto it = written.find(fd.key);
                    if (it == written.end())
                        return;
                    if (fd.flags & secret) {
                        if (it->is_string())
                            visit(*it);
                    } else {
                        SecretsIn<M>::visit(*it, visit);
                    }
                }(f),
                ...);
        },
        Fields<R>::list);
}

template <typename R> QString text(const R &r) {
    QString out = QString::fromLatin1(Fields<R>::name) + QLatin1Char('(');
    bool first = true;
    std::apply(
        [&](const auto &...f) {
            (
                [&](const auto &fd) {
                    using F = std::decay_t<decltype(fd)>;
                    if (!first)
                        out += QStringLiteral(", ");
                    first = false;
                    out +=
                        QString::fromLatin1(fd.name) + QStringLiteral(": ") +
                        ((fd.flags & secret) ? QStringLiteral("********") : F::Codec::text(r.*(fd.member)));
                }(f),
                ...);
        },
        Fields<R>::list);
    return out + QLatin1Char(')');
}

template <typename R> std::size_t hash(const R &r) {
    std::size_t seed = qHash(QLatin1String(Fields<R>::name));
    std::apply(
        [&](const auto &...f) {
            (
                [&](const auto &fd) {
                    using F = std::decay_t<decltype(fd)>;
                    seed = combine(seed, F::Codec::hash(r.*(fd.member)));
                }(f),
                ...);
        },
        Fields<R>::list);
    return seed;
}

} // namespace kerravo::record

// Declares the field list of a record (inside namespace kerravo).
#define KERRAVO_RECORD_FIELDS(T, ...)                                                                        \
    template <> struct record::Fields<T> {                                                                   \
        static constexpr const char *name = #T;                                                              \
        static constexpr auto list = std::make_tuple(__VA_ARGS__);                                           \
    };                                                                                                       \
    [[maybe_unused]] static const record::FieldListRegistration<T> fieldListOf##T

#define KERRAVO_DEFINE_READERS(T)                                                                            \
    ReadResult<T> T::fromJson(const json &object) {                                                          \
        return record::read<T>(object);                                                                      \
    }                                                                                                        \
    ReadResult<T> T::fromJson(const ordered_json &object) {                                                  \
        return record::read<T>(object);                                                                      \
    }

#define KERRAVO_DEFINE_VALUE_RECORD(T)                                                                       \
    QString T::toString() const {                                                                            \
        return record::text(*this);                                                                          \
    }                                                                                                        \
    std::size_t T::hash() const {                                                                            \
        return record::hash(*this);                                                                          \
    }

#define KERRAVO_DEFINE_WRITER(T)                                                                             \
    ordered_json T::toJson() const {                                                                         \
        return record::write(*this);                                                                         \
    }

// Defines everything KERRAVO_JSON_RECORD declares.
#define KERRAVO_DEFINE_JSON_RECORD(T)                                                                        \
    KERRAVO_DEFINE_READERS(T)                                                                                \
    KERRAVO_DEFINE_WRITER(T)                                                                                 \
    KERRAVO_DEFINE_VALUE_RECORD(T)
