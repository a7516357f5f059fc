#pragma once

#include <functional>
#include <type_traits>
#include <utility>

namespace kerravo {

// A hook the running application must fill: it has no empty state to fall
// back on, so a wiring struct made without it does not build. Fill such
// structs with designated initializers; every member of this type is named.
template <typename Signature> class Required : public std::function<Signature> {
public:
    Required() = delete;
    template <typename F>
    requires std::is_constructible_v<std::function<Signature>, F> &&
        (!std::is_same_v<std::remove_cvref_t<F>, std::nullptr_t>)Required(F &&f)
        : std::function<Signature>(std::forward<F>(f)) {}
};

} // namespace kerravo
