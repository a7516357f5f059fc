/*
 * Gives small tuples of values equality, a text form and a hash, so that a group of selected
 * values can be compared as one. Equality comes from the members' own ==, while toString and hash
 * pass each member through the Codec of its type. Members of a class template are instantiated
 * only when used, so a type without a Codec can still be stored and compared while neither of
 * those two is called.
 */
#pragma once

// Pairs, triples and fives of values that compare by value, for providers
// that select several values together (the five ports of the core settings).

#include "models/record_codecs.h"
#include "models/type_name.h"

namespace kerravo {

template <typename A, typename B> struct VM2 {
    A a{};
    B b{};

    // Position counts: VM2{1, 2} and VM2{2, 1} are unequal.
    bool operator==(const VM2 &) const = default;
    QString toString() const {
        using namespace record;
        return QStringLiteral("VM2") + typeArguments<A, B>() + QStringLiteral("(a: ") + Codec<A>::text(a) +
               QStringLiteral(", b: ") + Codec<B>::text(b) + QLatin1Char(')');
    }
    std::size_t hash() const {
        using namespace record;
        // The starting value 2 is the number of members; VM3 starts from 3 and VM5 from 5.
        return combine(combine(2, Codec<A>::hash(a)), Codec<B>::hash(b));
    }
};

template <typename A, typename B, typename C> struct VM3 {
    A a{};
    B b{};
    C c{};

    bool operator==(const VM3 &) const = default;
    QString toString() const {
        using namespace record;
        return QStringLiteral("VM3") + typeArguments<A, B, C>() + QStringLiteral("(a: ") + Codec<A>::text(a) +
               QStringLiteral(", b: ") + Codec<B>::text(b) + QStringLiteral(", c: ") + Codec<C>::text(c) +
               QLatin1Char(')');
    }
    std::size_t hash() const {
        using namespace record;
        return combine(combine(combine(3, Codec<A>::hash(a)), Codec<B>::hash(b)), Codec<C>::hash(c));
    }
};

template <typename A, typename B, typename C, typename D, typename E> struct VM5 {
    A a{};
    B b{};
    C c{};
    D d{};
    E e{};

    bool operator==(const VM5 &) const = default;
    QString toString() const {
        using namespace record;
        return QStringLiteral("VM5") + typeArguments<A, B, C, D, E>() + QStringLiteral("(a: ") +
               Codec<A>::text(a) + QStringLiteral(", b: ") + Codec<B>::text(b) + QStringLiteral(", c: ") +
               Codec<C>::text(c) + QStringLiteral(", d: ") + Codec<D>::text(d) + QStringLiteral(", e: ") +
               Codec<E>::text(e) + QLatin1Char(')');
    }
    std::size_t hash() const {
        using namespace record;
        // Folds from left to right like the nested calls in VM2 and VM3, with a combined first and
        // e last.
        std::size_t seed = 5;
        for (std::size_t h :
             {Codec<A>::hash(a), Codec<B>::hash(b), Codec<C>::hash(c), Codec<D>::hash(d), Codec<E>::hash(e)})
            seed = combine(seed, h);
        return seed;
    }
};

} // namespace kerravo
