#pragma once

// A function held by a record. Records compare callbacks by identity: two
// are equal only when they are the same bound function object.

#include <functional>
#include <memory>

namespace kerravo {

template <typename Sig> class Callback {
public:
    Callback() = default;
    template <typename F>
    requires(!std::is_same_v<std::decay_t<F>, Callback>) Callback(F &&f)
        : f_(std::make_shared<std::function<Sig>>(std::forward<F>(f))) {}

    explicit operator bool() const { return f_ && *f_; }
    template <typename... A> auto operator()(A &&...args) const { return (*f_)(std::forward<A>(args)...); }
    bool operator==(const Callback &o) const { return f_ == o.f_; }
    const void *identity() const { return f_.get(); }

private:
    std::shared_ptr<std::function<Sig>> f_;
};

} // namespace kerravo
