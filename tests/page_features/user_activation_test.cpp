/*
 * Tests fw::UserActivation. note_input records when an input happened. consume succeeds once per
 * input, and only from that moment up to its lifetime inclusive: 2000 ms for dialogs and 5000 ms
 * for the opener, as the cases show. clear forgets the input.
 */
#include "framework/user_activation.hpp"

#include <gtest/gtest.h>

namespace {

using fw::UserActivation;
using namespace std::chrono_literals;

// A fixed base time, so that offsets such as -1 ms stay meaningful.
const auto t = UserActivation::Clock::time_point{} + 100s;

TEST(UserActivation, NothingWithoutTheUsersInput) {
  UserActivation activation(UserActivation::dialog_lifetime);
  EXPECT_FALSE(activation.consume(UserActivation::Clock::now()));
}

TEST(UserActivation, OneRequestPerInputWithinItsLifetime) {
  struct Case {
    std::chrono::milliseconds lifetime, after;
    bool allowed;
  };
  const auto dialog = UserActivation::dialog_lifetime;
  const auto opener = UserActivation::opener_lifetime;
  // -1 ms asks before the input happened and is refused.
  for (Case c : {Case{dialog, 0ms, true}, Case{dialog, 1999ms, true}, Case{dialog, 2000ms, true},
                 Case{dialog, 2001ms, false}, Case{dialog, 60s, false}, Case{dialog, -1ms, false},
                 Case{opener, 1500ms, true}, Case{opener, 5000ms, true},
                 Case{opener, 5001ms, false}, Case{opener, -1ms, false}}) {
    SCOPED_TRACE(std::to_string(c.lifetime.count()) + " " + std::to_string(c.after.count()));
    UserActivation activation(c.lifetime);
    activation.note_input(t);
    EXPECT_EQ(activation.consume(t + c.after), c.allowed);
    EXPECT_FALSE(activation.consume(t + c.after)) << "used up";
  }
}

TEST(UserActivation, ALaterInputCountsAfresh) {
  UserActivation activation(UserActivation::dialog_lifetime);
  activation.note_input(t);
  // The later input replaces the earlier one, so at t + 11 s it is only 1 s old.
  activation.note_input(t + 10s);
  EXPECT_TRUE(activation.consume(t + 11s));
}

TEST(UserActivation, ClearedInputNoLongerCounts) {
  UserActivation activation(UserActivation::opener_lifetime);
  activation.note_input(t);
  activation.clear();
  EXPECT_FALSE(activation.consume(t + 1s));
  activation.note_input(t + 2s);
  EXPECT_TRUE(activation.consume(t + 3s));
}

}  // namespace
