#include "framework/user_activation.hpp"

#include <gtest/gtest.h>

namespace {

using fw::UserActivation;
using namespace std::chrono_literals;

TEST(UserActivation, NothingWithoutTheUsersInput) {
  UserActivation activation;
  EXPECT_FALSE(activation.consume(UserActivation::Clock::now()));
}

TEST(UserActivation, OneDialogPerInputWithinItsLifetime) {
  const auto t = UserActivation::Clock::time_point{} + 100s;
  struct Case {
    std::chrono::milliseconds after;
    bool allowed;
  };
  for (Case c : {Case{0ms, true}, Case{1999ms, true}, Case{2000ms, true}, Case{2001ms, false},
                 Case{60s, false}, Case{-1ms, false}}) {
    SCOPED_TRACE(c.after.count());
    UserActivation activation;
    activation.note_input(t);
    EXPECT_EQ(activation.consume(t + c.after), c.allowed);
    EXPECT_FALSE(activation.consume(t + c.after)) << "used up";
  }
}

TEST(UserActivation, ALaterInputCountsAfresh) {
  const auto t = UserActivation::Clock::time_point{} + 100s;
  UserActivation activation;
  activation.note_input(t);
  activation.note_input(t + 10s);
  EXPECT_TRUE(activation.consume(t + 11s));
}

}  // namespace
