// The user's own input in a window, as the window system saw it: a page's
// script cannot fake it. What a page asks for that reaches past the page (a
// dialog, the system browser) is granted only right after it.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>

namespace fw {

class UserActivation {
 public:
  using Clock = std::chrono::steady_clock;
  // Long enough for a click's handler to reach the engine's request on a
  // busy machine; short enough that a page's timer cannot wait for a later one.
  static constexpr std::chrono::milliseconds dialog_lifetime{2000};
  // An "open in browser" button may ask its backend for the address first;
  // browsers keep a click usable for about this long.
  static constexpr std::chrono::milliseconds opener_lifetime{5000};

  explicit UserActivation(std::chrono::milliseconds lifetime) : lifetime_(lifetime) {}

  void note_input(Clock::time_point when);
  // The input no longer counts: a new document does not inherit it.
  void clear();
  // True once per input, within its lifetime.
  bool consume(Clock::time_point now);

 private:
  std::chrono::milliseconds lifetime_;
  std::mutex mutex_;
  std::optional<Clock::time_point> last_;
};

}  // namespace fw
