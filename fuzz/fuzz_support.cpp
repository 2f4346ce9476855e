/*
 * Reference readings that the fuzz targets compare the shell's own code against: a strict UTF-8
 * check and a JSON reader. Reader walks a string_view with one cursor, p_, by recursive descent,
 * counting open containers in depth_ and setting too_deep_ once the limit is passed. read() parses
 * exactly one value and then allows only whitespace after it. The JsonReading it fills reaches
 * object() only for the top-level value, so only that object's members are recorded. Strings are
 * checked with decode_one, their escapes are re-encoded with append_utf8, and read_json builds a
 * fresh Reader for every call.
 */
#include "fuzz_support.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <set>

namespace fuzz {

namespace {

// Decodes one sequence at `p`; 0 when it is not well-formed.
std::size_t decode_one(std::string_view s, std::size_t p, std::uint32_t& cp) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  // Callers keep p below s.size(); the lead byte fixes the sequence length and the smallest code
  // point that length may carry.
  const unsigned char lead = byte(p);
  std::size_t length;
  std::uint32_t minimum;
  if (lead < 0x80) {
    cp = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    // For C3 A9, 0xC3 & 0x1F gives 0x03, and the loop then makes (0x03 << 6) | 0x29 = 0xE9.
    length = 2, minimum = 0x80, cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, minimum = 0x800, cp = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, minimum = 0x10000, cp = lead & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the input is refused here, before any continuation byte is
  // read.
  if (s.size() - p < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(p + i) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(p + i) & 0x3F);
  }
  // Rejects overlong forms (C0 80 decodes to 0, below 0x80), values past 0x10FFFF, which leads F5
  // to F7 can reach, and UTF-16 surrogate values.
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return length;
}

// Expects a scalar value; the escape handler passes only non-surrogate BMP units or combined
// pairs. For example, 0xE9 becomes 0xC3 0xA9.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Recursive descent; deep nesting is reported rather than followed so the
// reference never runs out of stack.
class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  JsonReading read() {
    JsonReading reading;
    skip_space();
    JsonMember::Kind kind;
    if (!value(kind, nullptr, &reading)) {
      reading.outcome = too_deep_ ? JsonReading::Outcome::too_deep : JsonReading::Outcome::invalid;
      reading.members.clear();
      reading.is_object = false;
      return reading;
    }
    skip_space();
    // Anything but whitespace after the value leaves the outcome at its invalid default.
    if (p_ != s_.size()) {
      reading.members.clear();
      reading.is_object = false;
      return reading;
    }
    reading.outcome = JsonReading::Outcome::value;
    reading.is_object = kind == JsonMember::Kind::object;
    return reading;
  }

 private:
  // enter() increments before comparing, so 400 nested containers pass and the 401st sets
  // too_deep_.
  static constexpr int max_depth = 400;

  bool at_end() const { return p_ >= s_.size(); }
  char peek() const { return s_[p_]; }

  void skip_space() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++p_;
  }

  bool literal(std::string_view word) {
    if (s_.substr(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  // `member` receives what a top-level member needs; `top` collects members
  // when this value is the top-level one.
  bool value(JsonMember::Kind& kind, JsonMember* member, JsonReading* top) {
    if (at_end()) return false;
    switch (peek()) {
      case '{':
        kind = JsonMember::Kind::object;
        return object(top);
      case '[':
        kind = JsonMember::Kind::array;
        return array();
      case '"': {
        kind = JsonMember::Kind::string;
        std::string text;
        if (!string(text)) return false;
        if (member) member->text = std::move(text);
        return true;
      }
      case 't':
        kind = JsonMember::Kind::boolean;
        // truth is set before the literal is checked; a failed literal fails the whole reading
        // anyway, and 'false' relies on the default of false.
        if (member) member->truth = true;
        return literal("true");
      case 'f':
        kind = JsonMember::Kind::boolean;
        return literal("false");
      case 'n':
        kind = JsonMember::Kind::null;
        return literal("null");
      default:
        // Any other character is handed to number(), which rejects whatever is not a number.
        kind = JsonMember::Kind::number;
        return number();
    }
  }

  bool enter() {
    if (++depth_ > max_depth) {
      too_deep_ = true;
      return false;
    }
    return true;
  }

  bool object(JsonReading* top) {
    if (!enter()) return false;
    ++p_;
    skip_space();
    if (!at_end() && peek() == '}') {
      ++p_;
      // Each successful container exit undoes its enter(), so depth_ counts only the containers
      // still open.
      --depth_;
      return true;
    }
    for (;;) {
      skip_space();
      if (at_end() || peek() != '"') return false;
      JsonMember member;
      if (!string(member.key)) return false;
      skip_space();
      if (at_end() || peek() != ':') return false;
      ++p_;
      skip_space();
      // Only members of the top-level object get a JsonMember to fill; nested values pass null for
      // both pointers, so their contents are checked but never recorded.
      if (!value(member.kind, top ? &member : nullptr, nullptr)) return false;
      // Duplicate keys are all kept in source order; last() and distinct_keys() resolve them.
      if (top) top->members.push_back(std::move(member));
      skip_space();
      if (at_end()) return false;
      if (peek() == ',') {
        ++p_;
        continue;
      }
      if (peek() != '}') return false;
      ++p_;
      --depth_;
      return true;
    }
  }

  bool array() {
    if (!enter()) return false;
    ++p_;
    skip_space();
    if (!at_end() && peek() == ']') {
      ++p_;
      --depth_;
      return true;
    }
    for (;;) {
      skip_space();
      JsonMember::Kind kind;
      if (!value(kind, nullptr, nullptr)) return false;
      skip_space();
      if (at_end()) return false;
      if (peek() == ',') {
        ++p_;
        continue;
      }
      if (peek() != ']') return false;
      ++p_;
      --depth_;
      return true;
    }
  }

  bool hex4(std::uint32_t& unit) {
    if (s_.size() - p_ < 4) return false;
    unit = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = s_[p_++];
      unit <<= 4;
      if (c >= '0' && c <= '9')
        unit |= c - '0';
      else if (c >= 'a' && c <= 'f')
        unit |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        unit |= c - 'A' + 10;
      else
        return false;
    }
    return true;
  }

  bool string(std::string& out) {
    ++p_;  // the opening quotation mark
    for (;;) {
      if (at_end()) return false;
      const auto c = static_cast<unsigned char>(peek());
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      // Non-ASCII bytes are validated as one UTF-8 sequence and copied unchanged.
      if (c >= 0x80) {
        std::uint32_t cp;
        const std::size_t length = decode_one(s_, p_, cp);
        if (length == 0) return false;
        out.append(s_.substr(p_, length));
        p_ += length;
        continue;
      }
      ++p_;
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (at_end()) return false;
      const char e = s_[p_++];
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          std::uint32_t unit;
          if (!hex4(unit)) return false;
          if (unit >= 0xDC00 && unit <= 0xDFFF) return false;  // a lone low half
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            std::uint32_t low;
            if (!literal("\\u") || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(out, unit);
          break;
        }
        default:
          return false;
      }
    }
  }

  bool digits() {
    const std::size_t start = p_;
    while (!at_end() && peek() >= '0' && peek() <= '9') ++p_;
    return p_ > start;
  }

  bool number() {
    const std::size_t start = p_;
    if (!at_end() && peek() == '-') ++p_;
    if (at_end()) return false;
    // A leading zero takes no further digits: in "01" only "0" is consumed, and the caller then
    // fails on the '1'.
    if (peek() == '0') {
      ++p_;
    } else if (!digits()) {
      return false;
    }
    if (!at_end() && peek() == '.') {
      ++p_;
      if (!digits()) return false;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      ++p_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++p_;
      if (!digits()) return false;
    }
    const std::string token(s_.substr(start, p_ - start));
    // Grammar alone is not enough: strtod overflows "1e400" to infinity, which is refused, while a
    // value that underflows stays finite and is accepted.
    return std::isfinite(std::strtod(token.c_str(), nullptr));
  }

  std::string_view s_;
  std::size_t p_ = 0;
  int depth_ = 0;
  bool too_deep_ = false;
};

}  // namespace

bool utf8_reference(std::string_view bytes) {
  std::uint32_t cp;
  for (std::size_t p = 0; p < bytes.size();) {
    const std::size_t length = decode_one(bytes, p, cp);
    if (length == 0) return false;
    p += length;
  }
  return true;
}

// Scans from the back so that the later of duplicate keys wins.
const JsonMember* JsonReading::last(std::string_view key) const {
  for (auto it = members.rbegin(); it != members.rend(); ++it)
    if (it->key == key) return &*it;
  return nullptr;
}

std::size_t JsonReading::distinct_keys() const {
  // The views point into the members' keys and live only for this call.
  std::set<std::string_view> keys;
  for (const auto& member : members) keys.insert(member.key);
  return keys.size();
}

JsonReading read_json(std::string_view text) { return Reader(text).read(); }

}  // namespace fuzz
