// The one-sign-in-at-a-time slot: a newer sign-in cancels the older, and releasing a turn leaves
// another sign-in's flag alone.

#include "plugins/sign_in/sign_in.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace plugins_sign_in_test {

namespace {

using plugins::sign_in::Turn;

TEST(SignInTurns, ANewerSignInCancelsTheOlderAndKeepsItsOwnFlag) {
    plugins::plugins_cancel_sign_in();  // nothing runs: nothing happens
    std::optional<Turn> older(Turn::take());
    EXPECT_FALSE(older->cancelled());
    {
        const Turn newer = Turn::take();
        EXPECT_TRUE(older->cancelled());
        EXPECT_FALSE(newer.cancelled());
        older.reset();  // released: the slot still holds the newer flag
        plugins::sign_in::cancel();
        EXPECT_TRUE(newer.cancelled());
    }
    const Turn later = Turn::take();
    EXPECT_FALSE(later.cancelled()) << "a later sign-in starts with a clear flag";
}

}  // namespace

}  // namespace plugins_sign_in_test
