// Loads the web-platform-tests URL data (shared by the tests and the benchmark).
#pragma once

#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>

namespace url_testdata {

// The data holds lone UTF-16 surrogate escapes, which the JSON reader rejects.
// Browsers hand the parser a USVString, turning each lone surrogate into
// U+FFFD before parsing, so the escapes are rewritten the same way.
inline std::string replace_lone_surrogates(const std::string& text) {
  auto hex4 = [&](std::size_t at) -> std::optional<unsigned> {
    if (at + 4 > text.size()) return std::nullopt;
    unsigned v = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
      const char c = text[i];
      v <<= 4;
      if (c >= '0' && c <= '9') {
        v |= static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        v |= static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        v |= static_cast<unsigned>(c - 'A' + 10);
      } else {
        return std::nullopt;
      }
    }
    return v;
  };
  auto escape_at = [&](std::size_t at) -> std::optional<unsigned> {
    if (at + 1 >= text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
    return hex4(at + 2);
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i++];
      continue;
    }
    if (text[i + 1] != 'u') {  // any other escape, "\\" included, passes as a pair
      out.append(text, i, 2);
      i += 2;
      continue;
    }
    const auto unit = escape_at(i);
    if (unit && *unit >= 0xD800 && *unit <= 0xDBFF) {
      const auto next = escape_at(i + 6);
      if (next && *next >= 0xDC00 && *next <= 0xDFFF) {
        out.append(text, i, 12);
        i += 12;
      } else {
        out += "\\uFFFD";
        i += 6;
      }
    } else if (unit && *unit >= 0xDC00 && *unit <= 0xDFFF) {
      out += "\\uFFFD";
      i += 6;
    } else {
      out.append(text, i, 2);
      i += 2;
    }
  }
  return out;
}

// Reads the file in place; throws on a missing or malformed file, which the
// caller reports as a test failure.
inline nlohmann::json load(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot open " + path);
  std::ostringstream text;
  text << file.rdbuf();
  return nlohmann::json::parse(replace_lone_surrogates(text.str()));
}

inline std::string wpt_path() { return std::string(KP_TESTDATA_DIR) + "/wpt-urltestdata.json"; }

}  // namespace url_testdata
