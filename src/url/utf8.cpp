#include "url/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace url {

namespace {

// The bytes at s[i] that form one sequence: all of it when well formed,
// otherwise its maximal ill-formed subpart (at least the lead byte).
std::size_t sequence_at(std::string_view s, std::size_t i, bool& well_formed) {
  const auto lead = static_cast<unsigned char>(s[i]);
  well_formed = lead < 0x80;
  if (well_formed) return 1;
  // The second byte's range depends on the lead byte; that is what rules
  // out overlong forms, surrogates and code points above U+10FFFF.
  std::size_t trailing;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    trailing = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trailing = 2;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trailing = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 1;
  }
  std::size_t length = 1;
  for (; length <= trailing && i + length < s.size(); ++length) {
    const auto t = static_cast<unsigned char>(s[i + length]);
    if (t < low || t > high) break;
    low = 0x80;
    high = 0xBF;
  }
  well_formed = length == trailing + 1;
  return length;
}

}  // namespace

std::size_t first_ill_formed_utf8(std::string_view s, std::size_t from) {
  std::size_t i = from;
  while (i < s.size()) {
    // Most text is ASCII; skip it eight bytes at a time.
    while (s.size() - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, s.data() + i, 8);
      if (word & 0x8080808080808080u) break;
      i += 8;
    }
    if (i == s.size()) break;
    bool well_formed;
    const std::size_t length = sequence_at(s, i, well_formed);
    if (!well_formed) return i;
    i += length;
  }
  return s.size();
}

std::string replace_ill_formed_utf8(std::string_view s, std::size_t first_bad) {
  std::string out;
  out.reserve(s.size() + 16);
  std::size_t done = 0;
  for (std::size_t bad = first_bad; bad < s.size(); bad = first_ill_formed_utf8(s, done)) {
    out.append(s.substr(done, bad - done));
    out += "\xEF\xBF\xBD";
    bool well_formed;
    done = bad + sequence_at(s, bad, well_formed);
  }
  out.append(s.substr(done));
  return out;
}

}  // namespace url
