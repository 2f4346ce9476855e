// What a page may make the engine hold or draw: fixed bounds, so that no page
// fills the disk or memory, or keeps the window busy drawing its text.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fw {

// All a page's storage together (IndexedDB, Cache, local storage), for every
// origin of the run.
inline constexpr std::uint64_t page_storage_bytes = 100ull << 20;

// The engine bounds storage as a share of the volume that holds it.
double page_storage_ratio(std::uint64_t volume_bytes);

// The page process's memory, in MiB: a quarter of the machine's, at most 1 GiB
// (and 1 GiB when the machine's is not known).
unsigned page_memory_limit_mib(std::uint64_t physical_bytes);

// Longer page texts take the main thread seconds to lay out.
inline constexpr std::size_t longest_drawn_text = 1000;

bool too_long_to_draw(std::string_view utf8);
// At most `longest_drawn_text` characters, never a character cut in half; a
// shortened text ends in an ellipsis.
std::string shortened_for_drawing(std::string_view utf8);

// When the page process dies the window loads what it showed again, but not
// for ever: a page that kills its process each time would keep the window
// reloading. A page that has lived a while since its last reload starts afresh.
class PageRecovery {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int most_reloads = 3;
  static constexpr std::chrono::seconds settled{60};

  // True when the window may reload now.
  bool reload_allowed(Clock::time_point now);
  // The window's own navigation: a new page, with reloads of its own.
  void reset();

 private:
  int reloads_ = 0;
  std::optional<Clock::time_point> last_;
};

}  // namespace fw
