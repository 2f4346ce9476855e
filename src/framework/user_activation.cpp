#include "framework/user_activation.hpp"

namespace fw {

void UserActivation::note_input(Clock::time_point when) { last_ = when; }

bool UserActivation::consume(Clock::time_point now) {
  if (!last_ || now < *last_ || now - *last_ > lifetime) return false;
  last_.reset();
  return true;
}

}  // namespace fw
