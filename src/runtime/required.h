#pragma once

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <source_location>
#include <type_traits>
#include <utility>

namespace kerravo {

// A hook the running application must fill: it has no empty state to fall
// back on, so a wiring struct made without it does not build. Fill such
// structs with designated initializers; every member of this type is named.
// A std::function handed on is checked when the struct is made: an empty one
// stops the program there, naming the hook's type and the line that filled it,
// rather than failing at its first call.
template <typename Signature> class Required : public std::function<Signature> {
    template <typename F>
    static constexpr bool accepted = !std::is_base_of_v<std::function<Signature>, std::remove_cvref_t<F>> &&
                                     !std::is_same_v<std::remove_cvref_t<F>, std::nullptr_t> &&
                                     std::is_constructible_v<std::function<Signature>, F>;

    [[noreturn]] static void refuseEmpty(const std::source_location &where) {
        std::fprintf(stderr, "Required hook %s left empty at %s:%u\n",
                     std::source_location::current().function_name(), where.file_name(),
                     static_cast<unsigned>(where.line()));
        std::fflush(stderr);
        std::abort();
    }

public:
    Required() = delete;
    Required(const Required &) = default;
    Required(Required &&) noexcept = default;
    Required &operator=(const Required &) = default;
    Required &operator=(Required &&) noexcept = default;
    // Any callable, and a plain std::function of the same signature (copied,
    // not wrapped), which must not be empty.
    template <typename F>
    requires accepted<F> Required(F &&f) : std::function<Signature>(std::forward<F>(f)) {}
    Required(std::function<Signature> f, std::source_location where = std::source_location::current())
        : std::function<Signature>(std::move(f)) {
        if (!static_cast<const std::function<Signature> &>(*this))
            refuseEmpty(where);
    }
};

} // namespace kerravo
