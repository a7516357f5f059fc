/*
 * Checks that a Required hook cannot be left empty: the compiler rejects a missing or nullptr
 * hook, and an empty std::function, which only shows at run time, ends the process when the struct
 * is built.
 */
#include "runtime/required.h"

#include <gtest/gtest.h>

#include <functional>
#include <type_traits>

using namespace kerravo;

namespace {

struct Wiring {
    Required<int(int)> twice;
};

} // namespace

static_assert(!std::is_default_constructible_v<Required<void()>>, "a required hook has no empty state");
static_assert(!std::is_convertible_v<std::nullptr_t, Required<void()>>, "nor can it be filled with nullptr");
static_assert(!std::is_constructible_v<Wiring>, "a wiring struct without the hook does not build");

TEST(RequiredTest, TakesACallableAndAFilledFunction) {
    Wiring fromLambda{.twice = [](int v) { return 2 * v; }};
    std::function<int(int)> handedOn = [](int v) { return 3 * v; };
    Wiring fromFunction{.twice = handedOn};
    EXPECT_EQ(fromLambda.twice(4), 8);
    EXPECT_EQ(fromFunction.twice(4), 12);
}

TEST(RequiredDeathTest, AnEmptyFunctionHandedOnStopsWhereTheStructIsMade) {
    std::function<int(int)> empty;
    // The pattern expects the message to name the hook's signature and this test file, where
    // Wiring is built.
    EXPECT_DEATH((void)Wiring{.twice = empty},
                 "Required hook .*int\\(int\\).* left empty at .*required_test\\.cpp:");
}
