#include "main/backend_message.hpp"

#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>

namespace shell {

bool is_valid_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    // Most lines are ASCII; skip it eight bytes at a time.
    while (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      if (word & 0x8080808080808080u) break;
      p += 8;
    }
    if (p == end) break;
    unsigned char lead = *p;
    if (lead < 0x80) {
      ++p;
      continue;
    }
    // Ranges of the second byte by lead byte rule out overlong forms,
    // surrogates and code points above U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    std::ptrdiff_t length;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (end - p < length) return false;
    if (p[1] < low || p[1] > high) return false;
    for (std::ptrdiff_t i = 2; i < length; ++i)
      if (p[i] < 0x80 || p[i] > 0xBF) return false;
    p += length;
  }
  return true;
}

namespace {

// A delivered line is released; only a small buffer is kept for the next one.
void release_line(std::string& line) {
  // Swap, not assign: assigning an empty string keeps the old buffer.
  if (line.capacity() > 4096)
    std::string().swap(line);
  else
    line.clear();
}

}  // namespace

bool LineFramer::push(std::string_view& input) {
  if (complete_) {
    release_line(line_);
    complete_ = false;
  }
  auto feed = input.find('\n');
  if (feed == std::string_view::npos) {
    line_.append(input);
    input.remove_prefix(input.size());
    return false;
  }
  line_.append(input.substr(0, feed));
  input.remove_prefix(feed + 1);
  if (!line_.empty() && line_.back() == '\r') line_.pop_back();
  complete_ = true;
  return true;
}

bool LineFramer::finish() {
  if (complete_) {
    release_line(line_);
    complete_ = false;
  }
  if (line_.empty()) return false;
  complete_ = true;
  return true;
}

std::optional<ReadyLine> accept_ready(std::string_view text) {
  auto address = url::parse(text);
  if (!address) return std::nullopt;
  if (address->scheme() != "http") return std::nullopt;
  auto host = address->host();
  if (!host || *host != "127.0.0.1") return std::nullopt;
  // The parser drops the scheme's default port, so 80 is absent here too.
  if (!address->port()) return std::nullopt;
  std::string origin = address->origin();
  return ReadyLine{std::move(*address), std::move(origin)};
}

LineDecision decide_line(std::string_view line) {
  // The JSON reader skips a byte order mark; on this wire it is just a
  // character before the value, which makes the line invalid.
  if (line.starts_with("\xEF\xBB\xBF")) return IgnoreLine{};
  // It also takes a NUL byte for the end of the input and would accept what
  // stands before it. No valid line holds one: strings may not carry it raw.
  if (line.find('\0') != std::string_view::npos) return IgnoreLine{};
  // Strict: one value, whitespace around it, nothing else. Duplicate keys
  // keep the last occurrence.
  auto value = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return IgnoreLine{};

  if (auto ready = value.find("ready"); ready != value.end() && ready->is_string()) {
    auto accepted = accept_ready(ready->get_ref<const std::string&>());
    if (!accepted) return IgnoreLine{};
    return std::move(*accepted);
  }
  if (auto action = value.find("action"); action != value.end() && action->is_string() &&
                                          action->get_ref<const std::string&>() == "check_update")
    return CheckUpdateLine{};
  return IgnoreLine{};
}

}  // namespace shell
