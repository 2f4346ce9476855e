/*
 * Parses and serialises the host of a URL. Bracketed input is read as an IPv6 address. Otherwise
 * the host is either kept opaque, when the caller asks, or treated as a domain, which is
 * percent-decoded, mapped to ASCII by UTS 46 through ICU, checked for forbidden code points, and
 * read as IPv4 when its last label is numeric. parse_host is the entry point and the other
 * functions are its steps. domain_to_ascii also takes a chunk size that bounds the length of each
 * ICU call. Every parser yields nothing on failure, never a partial result.
 */
#include "url/host.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <vector>

namespace url::detail {
namespace {

bool is_ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(unsigned char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Callers test is_ascii_hex first, so any byte reaching the last line is 'A' to 'F'.
int hex_value(unsigned char c) {
  if (is_ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// These code points are refused in every kind of host; an opaque host is refused for these and
// nothing else.
bool is_forbidden_host(unsigned char c) {
  switch (c) {
    case 0x00:
    case 0x09:
    case 0x0A:
    case 0x0D:
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// This check runs on the ASCII result, after percent-decoding and IDNA, so a forbidden byte that
// arrived percent-encoded still fails.
bool is_forbidden_domain(unsigned char c) {
  return is_forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Any value above this fails every IPv4 range check, so numbers saturate here
// instead of overflowing on long digit runs.
constexpr std::uint64_t ipv4_cap = std::uint64_t{1} << 40;

// Reads one dotted part. "0x" or "0X" selects hex, another leading 0 selects octal, and anything
// else is decimal. "0x" alone reads as 0, "08" fails because 8 is not an octal digit, and an empty
// part fails.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  unsigned radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    unsigned digit;
    if (radix == 16) {
      if (!is_ascii_hex(c)) return std::nullopt;
      digit = static_cast<unsigned>(hex_value(c));
    } else {
      if (!is_ascii_digit(c)) return std::nullopt;
      digit = c - '0';
      if (digit >= radix) return std::nullopt;
    }
    // The value is below 2^40 before it is multiplied, so value*16+15 cannot overflow 64 bits.
    if (value < ipv4_cap) value = value * radix + digit;
    if (value > ipv4_cap) value = ipv4_cap;
  }
  return value;
}

// Decides whether a domain goes to the IPv4 parser. One trailing dot is ignored. The last label
// then counts if it is all decimal digits or parses as a hex or octal number, so "a.0x1f"
// qualifies and "a.com" does not.
bool ends_in_number(std::string_view s) {
  if (!s.empty() && s.back() == '.') s.remove_suffix(1);
  const auto dot = s.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? s : s.substr(dot + 1);
  if (last.empty()) return false;
  bool all_digits = true;
  for (char c : last) all_digits = all_digits && is_ascii_digit(static_cast<unsigned char>(c));
  if (all_digits) return true;
  return parse_ipv4_number(last).has_value();
}

// Writes the top byte first: 0x7F000001 becomes 127.0.0.1.
std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out += '.';
  }
  return out;
}

// Accepts one to four parts. Every part but the last must be at most 255, and the last fills the
// remaining bytes. For "1.2.3" the last part must be below 2^16 and the result is 1.2.0.3. A
// single part "0x7f000001" gives 127.0.0.1.
std::optional<std::string> parse_ipv4(std::string_view input) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto dot = input.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(input.substr(start));
      break;
    }
    parts.push_back(input.substr(start, dot - start));
    start = dot + 1;
    // More than five parts can never succeed; stop early on long dotted runs.
    if (parts.size() > 5) return std::nullopt;
  }
  // One trailing dot is allowed, as in "1.2.3.4.". A lone empty part is kept, so "" and "." fail
  // to parse.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::array<std::uint64_t, 4> numbers{};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto n = parse_ipv4_number(parts[i]);
    if (!n) return std::nullopt;
    numbers[i] = *n;
  }
  const std::size_t count = parts.size();
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // With count parts, 5 - count bytes remain for the last one: below 2^8 with four parts, below
  // 2^32 with one.
  if (numbers[count - 1] >= (std::uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
  std::uint64_t ipv4 = numbers[count - 1];
  // Part i takes byte 3 - i counted from the low end, so the leading parts fill the high bytes in
  // order.
  for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return serialize_ipv4(static_cast<std::uint32_t>(ipv4));
}

using Ipv6 = std::array<std::uint16_t, 8>;

// Parses the text between the brackets into eight 16-bit pieces. compress records the piece index
// where the "::" gap begins. Pieces after the gap are parsed in place and moved to the end when
// the input is done.
std::optional<Ipv6> parse_ipv6(std::string_view input) {
  Ipv6 address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const std::size_t n = input.size();
  auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : -1; };

  // A leading ':' must be doubled. Both colons are consumed and the gap is marked, leaving piece 0
  // zero.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    ++piece;
    compress = piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      ++piece;
      compress = piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // At most four hex digits are read. A fifth leaves p on a hex digit, which is neither '.', ':'
    // nor the end, so the address fails.
    while (length < 4 && at(p) != -1 && is_ascii_hex(static_cast<unsigned char>(at(p)))) {
      value = value * 0x10 + static_cast<unsigned>(hex_value(static_cast<unsigned char>(at(p))));
      ++p;
      ++length;
    }
    // A '.' means the digits just read began an embedded IPv4 address, so p steps back over them
    // and they are reread as decimal. The address needs two free pieces, hence the limit of piece
    // 6.
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      p -= length;
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (at(p) == -1 || !is_ascii_digit(static_cast<unsigned char>(at(p)))) return std::nullopt;
        while (at(p) != -1 && is_ascii_digit(static_cast<unsigned char>(at(p)))) {
          const int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      // An embedded IPv4 address must end the input.
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single ':' at the end fails. "::" at the end is handled by the gap branch on the next
      // pass.
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  // The pieces parsed after the gap are swapped into the last slots. For "1::2" the 2 sits at
  // piece 2 and moves to piece 7, giving 1:0:0:0:0:0:0:2. Without a gap, exactly eight pieces are
  // required.
  if (compress) {
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

// Writes lower-case hex without leading zeros. 2001:db8:0:0:1:0:0:1 has two zero runs of equal
// length; the first one is compressed, giving [2001:db8::1:0:0:1].
std::string serialize_ipv6(const Ipv6& address) {
  // The first longest run of two or more zero pieces is compressed.
  std::optional<std::size_t> compress;
  std::size_t longest = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > longest) {
      longest = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char hex_digits[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    // ignore0 skips the rest of the compressed run; the first nonzero piece ends it.
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      // The previous piece already wrote its ':', so only one more is added, except at the start,
      // where none was written.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    const unsigned v = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned d = (v >> shift) & 0xF;
      if (d != 0 || started || shift == 0) {
        out += hex_digits[d];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// An opaque host keeps its letter case and any '%' as written; only forbidden code points fail.
// Controls, DEL and non-ASCII bytes are percent-encoded one byte at a time, so the byte 0xC3
// becomes %C3.
std::optional<std::string> parse_opaque_host(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  static constexpr char hex_digits[] = "0123456789ABCDEF";
  for (char ch : input) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_forbidden_host(c)) return std::nullopt;
    if (c < 0x20 || c > 0x7E) {
      out += '%';
      out += hex_digits[c >> 4];
      out += hex_digits[c & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

// Each '%' followed by two hex digits becomes one byte. Any other '%' is kept as it is.
std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    const auto c = static_cast<unsigned char>(input[i]);
    if (c == '%' && i + 2 < input.size() &&
        is_ascii_hex(static_cast<unsigned char>(input[i + 1])) &&
        is_ascii_hex(static_cast<unsigned char>(input[i + 2]))) {
      out += static_cast<char>(hex_value(static_cast<unsigned char>(input[i + 1])) * 16 +
                               hex_value(static_cast<unsigned char>(input[i + 2])));
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

constexpr std::uint32_t idna_options = UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                       UIDNA_NONTRANSITIONAL_TO_ASCII |
                                       UIDNA_NONTRANSITIONAL_TO_UNICODE;

// Errors that the URL rules switch off: CheckHyphens and VerifyDnsLength are false.
constexpr std::uint32_t ignored_idna_errors =
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4 |
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

// If ICU cannot open the instance, every later call yields null, and each name that needs IDNA is
// refused.
const UIDNA* uts46() {
  // Immutable once opened, so one instance serves every thread; it lives for the process.
  static const UIDNA* const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = uidna_openUTS46(idna_options, &status);
    return U_SUCCESS(status) ? idna : nullptr;
  }();
  return instance;
}

// ASCII input without a Punycode label maps to itself lower-cased under these
// options, so ICU is only needed for the rest.
bool needs_idna(std::string_view s) {
  // A label starts at index 0 or after a '.'. "xn--" there, in any letter case, sends the name to
  // ICU so that its Punycode is checked.
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) return true;
    if ((i == 0 || s[i - 1] == '.') && i + 3 < s.size() && (s[i] == 'x' || s[i] == 'X') &&
        (s[i + 1] == 'n' || s[i + 1] == 'N') && s[i + 2] == '-' && s[i + 3] == '-') {
      return true;
    }
  }
  return false;
}

}  // namespace

namespace {

struct IcuResult {
  std::string ascii;
  std::uint32_t errors = 0;
  bool ok = false;  // ICU itself succeeded
};

// The first buffer is twice the input and at least 64 bytes. On overflow, written holds the length
// ICU needs, and the call is repeated at that size with fresh info.
IcuResult icu_to_ascii(const UIDNA* idna, std::string_view utf8) {
  IcuResult r;
  const auto length = static_cast<int32_t>(utf8.size());
  r.ascii.resize(std::max<std::size_t>(64, utf8.size() * 2));
  UErrorCode status = U_ZERO_ERROR;
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  int32_t written = uidna_nameToASCII_UTF8(idna, utf8.data(), length, r.ascii.data(),
                                           static_cast<int32_t>(r.ascii.size()), &info, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    r.ascii.resize(static_cast<std::size_t>(written));
    status = U_ZERO_ERROR;
    info = UIDNA_INFO_INITIALIZER;
    written = uidna_nameToASCII_UTF8(idna, utf8.data(), length, r.ascii.data(),
                                     static_cast<int32_t>(r.ascii.size()), &info, &status);
  }
  r.ok = U_SUCCESS(status);
  // On ICU failure the output is emptied, so no partial text is returned.
  r.errors = info.errors & ~ignored_idna_errors;
  r.ascii.resize(r.ok ? static_cast<std::size_t>(written) : 0);
  return r;
}

}  // namespace

// Plain ASCII skips ICU and is only lower-cased, and an empty result fails on either path. A name
// longer than chunk_size bytes is converted in groups of whole labels, and the pieces are joined
// with '.'.
std::optional<std::string> domain_to_ascii(std::string_view utf8, std::size_t chunk_size) {
  std::string result;
  if (!needs_idna(utf8)) {
    result.resize(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) result[i] = ascii_lower(utf8[i]);
    if (result.empty()) return std::nullopt;
    return result;
  }
  const UIDNA* idna = uts46();
  // The limit keeps the 32-bit lengths given to ICU, the doubled buffer size among them, from
  // overflowing.
  if (idna == nullptr || utf8.size() > static_cast<std::size_t>(INT32_MAX / 4)) {
    return std::nullopt;
  }
  if (utf8.size() <= chunk_size) {
    const IcuResult r = icu_to_ascii(idna, utf8);
    if (!r.ok || r.errors != 0 || r.ascii.empty()) return std::nullopt;
    return r.ascii;
  }

  // ICU's time grows with the square of the name when many labels need
  // Punycode, so long names go through it in groups of whole labels. A '.'
  // splits labels both before and after mapping, and no check but the Bidi
  // one looks past a label: that one is redone below for the whole name.
  std::vector<std::string_view> chunks;
  std::size_t start = 0;
  // Each group runs from start to the first '.' at or after start + chunk_size, and start then
  // skips that '.'. So every group but the last is at least chunk_size bytes, and a label longer
  // than that stays whole. Once cut reaches the end, start passes it and the loop stops.
  while (start <= utf8.size()) {
    std::size_t cut = utf8.size();
    if (utf8.size() - start > chunk_size) {
      const auto dot = utf8.find('.', start + chunk_size);
      if (dot != std::string_view::npos) cut = dot;
    }
    chunks.push_back(utf8.substr(start, cut - start));
    start = cut + 1;
  }
  std::vector<bool> rtl(chunks.size(), false);
  bool any_rtl = false;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const IcuResult r = icu_to_ascii(idna, chunks[i]);
    if (!r.ok || r.errors != 0) return std::nullopt;
    // The groups are joined again by the '.' that separated them.
    if (i != 0) result += '.';
    result += r.ascii;
    // A group is a Bidi name of its own exactly when an added label that breaks
    // the Bidi rule ("1a" starts with a digit) is reported.
    std::string probe(chunks[i]);
    probe += ".1a";
    rtl[i] = (icu_to_ascii(idna, probe).errors & UIDNA_ERROR_BIDI) != 0;
    any_rtl = any_rtl || rtl[i];
  }
  if (any_rtl) {
    // The whole name is a Bidi name, so every label must keep the rule: check
    // the other groups with a right-to-left label (U+05D0) added.
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      if (rtl[i]) continue;
      std::string probe(chunks[i]);
      probe += ".\xD7\x90";
      // A group reported here breaks the Bidi rule within a name that has a right-to-left label,
      // which a single ICU call on the whole name would have refused.
      if ((icu_to_ascii(idna, probe).errors & UIDNA_ERROR_BIDI) != 0) return std::nullopt;
    }
  }
  if (result.empty()) return std::nullopt;
  return result;
}

std::optional<std::string> parse_host(std::string_view input, bool opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return serialize_ipv6(*address);
  }
  if (opaque) return parse_opaque_host(input);
  const std::string domain = percent_decode(input);
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  for (char c : *ascii) {
    if (is_forbidden_domain(static_cast<unsigned char>(c))) return std::nullopt;
  }
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

}  // namespace url::detail
