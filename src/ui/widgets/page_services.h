#pragma once

// The one way a page family reaches outside itself. A family's services are
// a plain value (a struct of functions and pointers, `T`); its pages read
// `PageServices<T>::current()` when they are made. The application's
// start-up installs the family's set once (`install`); before that, and in a
// test that puts nothing in place, `current()` answers a default-made `T`,
// whose empty hooks reach nothing. A family whose set has hooks the
// application must fill (`Required`) has no default-made set: its pages made
// before an install fail loudly. A test puts its own set in place for a
// scope with `PageServices<T>::Override`; overrides nest, and the one made
// last is the current set until it goes.
//
// Pages keep what `current()` answered (a copy or a reference): a set must
// outlive the pages made under it, so install before the window loads and
// end an override only after its pages are gone.

#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace kerravo {

template <typename T> class PageServices {
public:
    static T &current() {
        Slot &s = slot();
        if (s.override)
            return *s.override;
        if (s.installed)
            return *s.installed;
        if constexpr (std::is_default_constructible_v<T>) {
            static T inert{};
            return inert;
        } else {
            throw std::logic_error("a page was made before its family's services were installed");
        }
    }

    // The application's set; replaces an earlier one.
    static void install(T services) { slot().installed = std::make_unique<T>(std::move(services)); }
    static bool isInstalled() { return bool(slot().installed); }

    // A test's set for the scope of this object. Either owned (moved in) or
    // borrowed (the caller keeps it alive for the override's scope and may
    // change it in place).
    class Override {
    public:
        explicit Override(T services) : owned_(std::make_unique<T>(std::move(services))) {
            enter(owned_.get());
        }
        explicit Override(T *borrowed) { enter(borrowed); }
        ~Override() { slot().override = previous_; }
        Override(const Override &) = delete;
        Override &operator=(const Override &) = delete;

        T &services() { return *used_; }

    private:
        void enter(T *services) {
            used_ = services;
            previous_ = std::exchange(slot().override, services);
        }
        std::unique_ptr<T> owned_;
        T *used_ = nullptr;
        T *previous_ = nullptr;
    };

private:
    struct Slot {
        std::unique_ptr<T> installed;
        T *override = nullptr;
    };
    static Slot &slot() {
        static Slot s;
        return s;
    }
};

} // namespace kerravo
