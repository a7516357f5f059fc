/*
 * Builds the type part of a generic record's text at compile time. TypeName picks a name for one
 * type, its partial specialisations wrap the name of the inner type, and typeArguments joins the
 * results in angle brackets. Nesting works by recursion, so std::optional<QList<int>> gives
 * List<int>?.
 */
#pragma once

// Names of type arguments for the text forms of generic records:
// VM2<int, int>(a: 1, b: 2).

#include "models/record_base.h"

#include <type_traits>

namespace kerravo::record {

// Specialised once per record by KERRAVO_RECORD_FIELDS (models/record_fields.h).
template <typename R> struct Fields;

template <typename T> struct TypeName {
    static QString get() {
        // bool is tested first because it is also an integral type and would otherwise print as
        // int. A type that matches no test and has no Fields specialisation ends as Object.
        if constexpr (std::is_same_v<T, bool>)
            return QStringLiteral("bool");
        else if constexpr (std::is_integral_v<T>)
            return QStringLiteral("int");
        else if constexpr (std::is_floating_point_v<T>)
            return QStringLiteral("double");
        else if constexpr (std::is_same_v<T, QString>)
            return QStringLiteral("String");
        else if constexpr (std::is_enum_v<T>)
            return QString::fromLatin1(EnumNames<T>::typeName);
        else if constexpr (requires { Fields<T>::name; })
            return QString::fromLatin1(Fields<T>::name);
        else
            return QStringLiteral("Object");
    }
};
template <typename T> struct TypeName<QList<T>> {
    static QString get() { return QStringLiteral("List<") + TypeName<T>::get() + QLatin1Char('>'); }
};
template <typename T> struct TypeName<std::optional<T>> {
    static QString get() { return TypeName<T>::get() + QLatin1Char('?'); }
};

template <typename... T> QString typeArguments() {
    QStringList names{TypeName<T>::get()...};
    return QLatin1Char('<') + names.join(QStringLiteral(", ")) + QLatin1Char('>');
}

} // namespace kerravo::record
