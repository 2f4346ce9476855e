// A thread with a name and a stack size of the caller's choosing, for work
// that needs more stack than the platform's default gives.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "framework/result.hpp"

namespace fw::os {

class Thread {
 public:
  // Starts `body` on a new thread with a stack of `stack_size` bytes. The
  // name is what debuggers and the system's tools show.
  static Result<Thread> start(std::string name, std::size_t stack_size, std::function<void()> body);

  Thread(Thread&&) noexcept = default;
  Thread& operator=(Thread&&) noexcept;
  // Waits for the thread if nobody has yet.
  ~Thread();

  void join();

  struct State;

 private:
  explicit Thread(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace fw::os
