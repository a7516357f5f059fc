#pragma once

#include <memory>

namespace kerravo {

// Whether the object a coroutine belongs to still lives. A member coroutine
// takes a token before its first wait and checks it after every `co_await`
// before it touches `this` again:
//
//     const LifetimeToken alive = lifetime_.token();
//     auto answer = co_await call();
//     if (!alive)
//         co_return;
//
// The owner declares its `Lifetime` as its last member, so tokens end before
// any other member is torn down (or calls `end()` at the top of its
// destructor, where a member's teardown may resume a waiting coroutine).
class LifetimeToken {
public:
    LifetimeToken() = default;
    bool alive() const { return !flag_.expired(); }
    explicit operator bool() const { return alive(); }

private:
    friend class Lifetime;
    explicit LifetimeToken(std::weak_ptr<const char> flag) : flag_(std::move(flag)) {}
    std::weak_ptr<const char> flag_;
};

class Lifetime {
public:
    Lifetime() = default;
    ~Lifetime() = default;
    // Belongs to one object: a copy or a move would outlive or shorten it.
    Lifetime(const Lifetime &) = delete;
    Lifetime &operator=(const Lifetime &) = delete;

    LifetimeToken token() const { return LifetimeToken(flag_); }
    // Ends every token now; later tokens are born ended.
    void end() { flag_.reset(); }
    bool ended() const { return !flag_; }

private:
    std::shared_ptr<const char> flag_ = std::make_shared<const char>('\0');
};

} // namespace kerravo
