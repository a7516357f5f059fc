#pragma once

// What a panel call answers to the pages: its value, or the text of the
// refusal to show as it is (the panel's own reason, or the classified
// failure of the exchange). Calls never throw.
//
//     PanelResult<OrderRecord> made = co_await orders.createOrder(...);
//     if (!made)
//         showError(made.errorOr(fallback));
//
// A refusal is written `PanelRefusal{text}` and converts to any result.

#include <QString>

#include <optional>
#include <utility>

namespace kerravo {

// The value of a call that answers nothing but that it was done.
struct PanelDone {
    bool operator==(const PanelDone &) const = default;
};

struct PanelRefusal {
    QString text;
};

template <typename T = PanelDone> class PanelResult {
public:
    // A refusal without a text (nothing to say beyond the caller's fallback).
    PanelResult() = default;
    PanelResult(T value) : value_(std::move(value)) {}
    PanelResult(PanelRefusal refusal) : error_(std::move(refusal.text)) {}

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }
    // Only for a result that is ok().
    const T &value() const { return *value_; }
    T &value() { return *value_; }
    const T &operator*() const { return *value_; }
    const T *operator->() const { return &*value_; }

    // The refusal's text; empty for a success or a refusal that said nothing.
    const QString &error() const { return error_; }
    QString errorOr(const QString &fallback) const { return error_.isEmpty() ? fallback : error_; }

private:
    std::optional<T> value_;
    QString error_;
};

} // namespace kerravo
