/*
 * Keeps the time of the latest input under a mutex; consume spends it once, only while it is no
 * older than lifetime_ and not after now.
 */
#include "framework/user_activation.hpp"

namespace fw {

void UserActivation::note_input(Clock::time_point when) {
  std::lock_guard lock(mutex_);
  last_ = when;
}

void UserActivation::clear() {
  std::lock_guard lock(mutex_);
  last_.reset();
}

bool UserActivation::consume(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  if (!last_ || now < *last_ || now - *last_ > lifetime_) return false;
  last_.reset();
  return true;
}

}  // namespace fw
