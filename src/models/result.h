/*
 * Pairs an optional value with a type tag and a message; isSuccess looks at the tag alone, so code
 * that sets the fields by hand must keep them in step.
 */
#pragma once

// The outcome of an operation: success with its data, or error with a message.

#include "models/record_codecs.h"
#include "models/type_name.h"

namespace kerravo {

template <typename T> struct Result {
    std::optional<T> data;
    ResultType type = ResultType::success;
    QString message;

    // The braces fill data, type and message by position, so reordering the fields breaks both
    // factories.
    static Result success(T value) { return {std::move(value), ResultType::success, QString()}; }
    static Result error(QString text) { return {std::nullopt, ResultType::error, std::move(text)}; }
    bool isSuccess() const { return type == ResultType::success; }

    bool operator==(const Result &) const = default;
    QString toString() const {
        using namespace record;
        return QStringLiteral("Result") + typeArguments<T>() + QStringLiteral("(data: ") +
               Codec<std::optional<T>>::text(data) + QStringLiteral(", type: ") +
               Codec<ResultType>::text(type) + QStringLiteral(", message: ") + message + QLatin1Char(')');
    }
    std::size_t hash() const {
        using namespace record;
        // Folds in the same three fields that == compares, so equal results hash alike.
        return combine(combine(Codec<std::optional<T>>::hash(data), Codec<ResultType>::hash(type)),
                       qHash(message));
    }
};

} // namespace kerravo
