// The backend's output lines: how bytes become lines and what a line means.
// Pure functions of their input, so they can be fed anything.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "url/url.hpp"

namespace shell {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// Splits a byte stream at line feeds. A complete line loses its line feed and
// one carriage return before it; a last line without a line feed keeps a
// trailing carriage return. Lines have no length limit.
class LineFramer {
 public:
  // Takes bytes from the front of `input`, up to and including the first
  // line feed. True when that completed a line, which `line()` then holds.
  bool push(std::string_view& input);
  // The stream has ended: true when an unterminated last line was pending.
  bool finish();
  std::string& line() { return line_; }

 private:
  std::string line_;
  bool complete_ = false;
};

struct IgnoreLine {};
struct ReadyLine {
  url::Url address;    // the navigation target, whole
  std::string origin;  // "http://127.0.0.1:PORT"
};
struct CheckUpdateLine {};
using LineDecision = std::variant<IgnoreLine, ReadyLine, CheckUpdateLine>;

// The acceptance rules for a `ready` address.
std::optional<ReadyLine> accept_ready(std::string_view text);

// What one (valid UTF-8) line of the backend's output asks for.
LineDecision decide_line(std::string_view line);

}  // namespace shell
