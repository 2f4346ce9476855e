// The user's own input in a page, as the window system saw it: a page's
// script cannot fake it. A dialog a page asks for opens only right after it.
#pragma once

#include <chrono>
#include <optional>

namespace fw {

class UserActivation {
 public:
  using Clock = std::chrono::steady_clock;
  // Long enough for a click's handler to reach the engine's request on a
  // busy machine; short enough that a page's timer cannot wait for a later one.
  static constexpr std::chrono::milliseconds lifetime{2000};

  void note_input(Clock::time_point when);
  // True once per input, within its lifetime.
  bool consume(Clock::time_point now);

 private:
  std::optional<Clock::time_point> last_;
};

}  // namespace fw
