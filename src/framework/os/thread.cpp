/*
 * Move assignment and destruction join the thread held so far before letting go of its state.
 */
#include "framework/os/thread.hpp"

namespace fw::os {

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    join();
    state_ = std::move(other.state_);
  }
  return *this;
}

Thread::~Thread() { join(); }

}  // namespace fw::os
