#pragma once

// The JSON view of simdjson's DOM for the hot report readers. simdjson.h is
// large: include this only in the sources of those readers.

#include "models/record_fields.h"

#include <simdjson.h>

namespace kerravo::record {

class SimdView {
public:
    static constexpr bool simd = true;
    explicit SimdView(const simdjson::dom::element &e) : e_(e) {}
    bool isNull() const { return e_.is_null(); }
    bool isBool() const { return e_.is_bool(); }
    bool boolean() const { return e_.get_bool().value_unsafe(); }
    bool isNumber() const { return e_.is_number(); }
    // is_double() holds for every number simdjson can give as a double,
    // whole ones included: the stored type tells a real from an integer.
    bool isReal() const { return e_.type() == simdjson::dom::element_type::DOUBLE; }
    bool fitsInteger() const { return !(e_.is_uint64() && !e_.is_int64()); }
    qint64 integer() const {
        return e_.is_uint64() && !e_.is_int64() ? static_cast<qint64>(e_.get_uint64().value_unsafe())
                                                : e_.get_int64().value_unsafe();
    }
    double real() const { return e_.get_double().value_unsafe(); }
    bool isString() const { return e_.is_string(); }
    std::string_view string() const { return e_.get_string().value_unsafe(); }
    bool isArray() const { return e_.is_array(); }
    bool isObject() const { return e_.is_object(); }
    std::size_t size() const {
        if (isArray()) {
            const simdjson::dom::array array = e_.get_array().value_unsafe();
            return array.size();
        }
        const simdjson::dom::object object = e_.get_object().value_unsafe();
        return object.size();
    }
    std::optional<SimdView> member(const char *key) const {
        const simdjson::dom::object object = e_.get_object().value_unsafe();
        auto found = object.at_key(key);
        if (found.error())
            return std::nullopt;
        return SimdView(found.value_unsafe());
    }
    template <typename F> void forEachElement(F &&f) const {
        const simdjson::dom::array array = e_.get_array().value_unsafe();
        for (simdjson::dom::element item : array)
            f(SimdView(item));
    }
    template <typename F> void forEachMember(F &&f) const {
        const simdjson::dom::object object = e_.get_object().value_unsafe();
        for (auto field : object)
            f(field.key, SimdView(field.value));
    }
    const simdjson::dom::element &raw() const { return e_; }

private:
    simdjson::dom::element e_;
};

// Reads a record from simdjson's DOM through its field list.
template <typename R> ReadResult<R> readSimd(const simdjson::dom::element &object) {
    return readView<R>(SimdView(object));
}

} // namespace kerravo::record

#define KERRAVO_DEFINE_SIMDJSON_READER(T)                                                                    \
    ReadResult<T> T::fromSimdjson(const simdjson::dom::element &object) {                                    \
        return record::readSimd<T>(object);                                                                  \
    }
