#pragma once

#include <functional>
#include <type_traits>
#include <utility>

namespace kerravo {

// A hook the running application must fill: it has no empty state to fall
// back on, so a wiring struct made without it does not build. Fill such
// structs with designated initializers; every member of this type is named.
template <typename Signature> class Required : public std::function<Signature> {
    template <typename F>
    static constexpr bool accepted = !std::is_base_of_v<std::function<Signature>, std::remove_cvref_t<F>> &&
                                     !std::is_same_v<std::remove_cvref_t<F>, std::nullptr_t> &&
                                     std::is_constructible_v<std::function<Signature>, F>;

public:
    Required() = delete;
    Required(const Required &) = default;
    Required(Required &&) noexcept = default;
    Required &operator=(const Required &) = default;
    Required &operator=(Required &&) noexcept = default;
    // Any callable, and a plain std::function of the same signature (copied,
    // not wrapped).
    template <typename F>
        requires accepted<F>
    Required(F &&f) : std::function<Signature>(std::forward<F>(f)) {}
    Required(std::function<Signature> f) : std::function<Signature>(std::move(f)) {}
};

} // namespace kerravo
