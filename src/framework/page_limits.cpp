#include "framework/page_limits.hpp"

#include <algorithm>

namespace fw {

double page_storage_ratio(std::uint64_t volume_bytes) {
  if (volume_bytes == 0) return 0.0;  // nothing known of it: nothing stored
  return std::min(1.0, static_cast<double>(page_storage_bytes) / static_cast<double>(volume_bytes));
}

unsigned page_memory_limit_mib(std::uint64_t physical_bytes) {
  constexpr std::uint64_t most = 1024;
  if (physical_bytes == 0) return most;  // not known: the bound alone
  const std::uint64_t quarter = (physical_bytes >> 20) / 4;
  return static_cast<unsigned>(std::clamp<std::uint64_t>(quarter, 1, most));
}

namespace {

// Where the character that starts at `at` ends; a stray byte counts alone.
std::size_t next_character(std::string_view text, std::size_t at) {
  ++at;
  while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  return at;
}

// The byte offset after `count` characters, or nothing when the text is shorter.
std::optional<std::size_t> after_characters(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t n = 0; n < count; ++n) {
    if (at >= text.size()) return std::nullopt;
    at = next_character(text, at);
  }
  return at < text.size() ? std::optional(at) : std::nullopt;
}

}  // namespace

bool too_long_to_draw(std::string_view utf8) {
  return after_characters(utf8, longest_drawn_text).has_value();
}

std::string shortened_for_drawing(std::string_view utf8) {
  // The ellipsis is the last character of the allowed length, when more than
  // one character would follow the cut.
  const auto cut = after_characters(utf8, longest_drawn_text - 1);
  if (!cut || next_character(utf8, *cut) >= utf8.size()) return std::string(utf8);
  return std::string(utf8.substr(0, *cut)) + "\u2026";
}

bool PageRecovery::reload_allowed(Clock::time_point now) {
  if (last_ && now - *last_ > settled) reloads_ = 0;
  if (reloads_ >= most_reloads) return false;
  ++reloads_;
  last_ = now;
  return true;
}

void PageRecovery::reset() {
  reloads_ = 0;
  last_.reset();
}

}  // namespace fw
