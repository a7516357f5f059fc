#pragma once

// The JSON views of the record machinery: the few questions the codecs ask of
// a JSON value, so that one codec serves plain json, ordered_json and
// simdjson's DOM (models/simdjson_view.h), and the shared read errors.

#include "models/record_base.h"

#include <cmath>
#include <limits>
#include <string_view>

namespace kerravo::record {

using settings_json::ReadError;

template <typename J> class JsonView {
public:
    static constexpr bool simd = false;
    explicit JsonView(const J &j) : j_(&j) {}
    bool isNull() const { return j_->is_null(); }
    bool isBool() const { return j_->is_boolean(); }
    bool boolean() const { return j_->template get<bool>(); }
    bool isNumber() const { return j_->is_number(); }
    bool isReal() const { return j_->is_number_float(); }
    // Whether a whole number fits qint64 (an unsigned one may not).
    bool fitsInteger() const {
        return !j_->is_number_unsigned() ||
               j_->template get<quint64>() <= static_cast<quint64>(std::numeric_limits<qint64>::max());
    }
    // A whole number that fits (fitsInteger).
    qint64 integer() const {
        return j_->is_number_unsigned() ? static_cast<qint64>(j_->template get<quint64>())
                                        : j_->template get<qint64>();
    }
    double real() const { return j_->template get<double>(); }
    bool isString() const { return j_->is_string(); }
    std::string_view string() const { return j_->template get_ref<const typename J::string_t &>(); }
    bool isArray() const { return j_->is_array(); }
    bool isObject() const { return j_->is_object(); }
    std::size_t size() const { return j_->size(); }
    std::optional<JsonView> member(const char *key) const {
        const auto it = j_->find(key);
        if (it == j_->end())
            return std::nullopt;
        return JsonView(*it);
    }
    template <typename F> void forEachElement(F &&f) const {
        for (const auto &e : *j_)
            f(JsonView(e));
    }
    template <typename F> void forEachMember(F &&f) const {
        for (auto it = j_->begin(); it != j_->end(); ++it)
            f(std::string_view(it.key()), JsonView(it.value()));
    }
    const J &raw() const { return *j_; }

private:
    const J *j_;
};

template <typename V> const char *kindOf(const V &v) {
    if (v.isString())
        return "a text";
    if (v.isBool())
        return "a boolean";
    if (v.isNumber())
        return "a number";
    if (v.isArray())
        return "an array";
    if (v.isObject())
        return "an object";
    return "null";
}

[[noreturn]] void failType(const char *key, const char *expected, const char *found);
// A number outside what the field holds fails the read as a wrong type does.
[[noreturn]] void failRange(const char *key, qint64 low, quint64 high);
QString requiredText(const char *key);
QString supportedValuesText(const char *const *texts, std::size_t count);
QString realText(double v);
QString durationText(Micros d);

inline std::size_t combine(std::size_t seed, std::size_t h) {
    return seed ^ (h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

inline ordered_json jsonText(const QString &s) {
    return ordered_json(toStd(s));
}

// The value of any JSON view as an ordered_json, kept as it came.
template <typename V> ordered_json toOrderedJson(const V &v) {
    if (v.isNull())
        return nullptr;
    if (v.isBool())
        return v.boolean();
    if (v.isNumber())
        return v.isReal() || !v.fitsInteger() ? ordered_json(v.real()) : ordered_json(v.integer());
    if (v.isString())
        return std::string(v.string());
    if (v.isArray()) {
        ordered_json out = ordered_json::array();
        v.forEachElement([&](const auto &e) { out.push_back(toOrderedJson(e)); });
        return out;
    }
    ordered_json out = ordered_json::object();
    v.forEachMember([&](std::string_view k, const auto &e) { out[std::string(k)] = toOrderedJson(e); });
    return out;
}

} // namespace kerravo::record
