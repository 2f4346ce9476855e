/*
 * Tests three things the shell applies to the backend's output. LineFramer cuts a byte stream into
 * lines; it is driven through frame(), which feeds the input in pieces of every possible size and
 * then ends the stream, so the result must not depend on where reads break. is_valid_utf8 is
 * compared with reference_utf8, a separate decoder in this file, over every short sequence and
 * many four-byte ones. decide_line is checked against a table of accepted, refused and malformed
 * lines, including the normalized href and origin for each ready case.
 */
#include "main/backend_message.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using shell::LineFramer;

// Frames `input` handed over in pieces of `chunk` bytes, then ends the stream.
std::vector<std::string> frame(std::string_view input, std::size_t chunk) {
  // push is called until the piece is empty, so it must consume bytes from the view it is given.
  // Each true return means one line is waiting in line(), and the loop keeps pushing the rest of
  // the same piece. finish reports an unterminated last line, if there is one.
  LineFramer framer;
  std::vector<std::string> lines;
  while (!input.empty()) {
    std::string_view piece = input.substr(0, chunk);
    input.remove_prefix(piece.size());
    while (!piece.empty())
      if (framer.push(piece)) lines.push_back(framer.line());
  }
  if (framer.finish()) lines.push_back(framer.line());
  return lines;
}

struct FramingCase {
  const char* name;
  std::string input;
  std::vector<std::string> lines;
};

// A carriage return is dropped only when it comes directly before a line feed. In the middle of a
// line, doubled, or in an unterminated last line, it stays part of the text.
TEST(LineFramer, SplitsAtLineFeedsWhateverTheChunking) {
  const FramingCase cases[] = {
      {"lf", "a\nb\n", {"a", "b"}},
      {"crlf", "a\r\nb\r\n", {"a", "b"}},
      {"only one cr removed", "a\r\r\n", {"a\r"}},
      {"cr inside kept", "a\rb\n", {"a\rb"}},
      {"empty lines", "\n\r\n\n", {"", "", ""}},
      {"unterminated last line", "a\nb", {"a", "b"}},
      {"unterminated last line keeps its cr", "a\nb\r", {"a", "b\r"}},
      {"lone cr at the end", "a\n\r", {"a", "\r"}},
      {"nothing", "", {}},
      {"nul bytes are data", std::string("a\0b\n", 4), {std::string("a\0b", 3)}},
  };
  for (const auto& c : cases) {
    // Chunk sizes run from 1 to one past the length, so every split point is tried and the last
    // size hands over the whole input at once. Empty input is still framed once, with chunk 1.
    for (std::size_t chunk = 1; chunk <= c.input.size() + 1; ++chunk)
      EXPECT_EQ(frame(c.input, chunk), c.lines) << c.name << ", chunk " << chunk;
  }
}

TEST(LineFramer, LinesHaveNoLengthLimit) {
  std::string big(3'000'000, 'x');
  // Each 3,000,000-byte line spans more than 360 pieces of 8192 bytes. The first line ends in CR
  // LF; the second ends only at the end of the stream.
  auto lines = frame(big + "\r\n" + big, 8192);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], big);
  EXPECT_EQ(lines[1], big);
}

// Decodes by bit pattern, then applies the three rules on its own.
bool reference_utf8(std::string_view text) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char c = b(i);
    std::size_t length;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      length = 2, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4, cp = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is invalid.
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((b(i + k) & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // Indexed by sequence length; entries 0 and 1 are never read, because one-byte characters skip
    // this check.
    const std::uint32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < shortest[length]) return false;         // overlong
    if (cp >= 0xD800 && cp <= 0xDFFF) return false;  // surrogate
    // Lead bytes F5 to F7 pass the pattern test and are rejected only here, since even their
    // smallest code point exceeds 0x10FFFF.
    if (cp > 0x10FFFF) return false;                 // out of range
    i += length;
  }
  return true;
}

void expect_agreement(std::string_view text) {
  // An ASSERT inside a helper returns only from the helper, so the callers check HasFatalFailure
  // to stop their own loops.
  ASSERT_EQ(shell::is_valid_utf8(text), reference_utf8(text)) << testing::PrintToString(text);
}

// Tries every sequence of one, two and three bytes: 256 + 65,536 + 16,777,216 comparisons. The
// check after each three-byte case stops at the first disagreement instead of reporting millions.
TEST(Utf8, AgreesWithAReferenceOnEveryShortSequence) {
  char b[3];
  for (int x = 0; x < 256; ++x) {
    b[0] = static_cast<char>(x);
    expect_agreement({b, 1});
    for (int y = 0; y < 256; ++y) {
      b[1] = static_cast<char>(y);
      expect_agreement({b, 2});
      for (int z = 0; z < 256; ++z) {
        b[2] = static_cast<char>(z);
        expect_agreement({b, 3});
        if (HasFatalFailure()) return;
      }
    }
  }
}

TEST(Utf8, AgreesWithAReferenceOnFourByteSequences) {
  // Third and fourth bytes are taken from ASCII, from both edges of the continuation range
  // 0x80–0xBF and from beyond it. Leads run from 0xE0 up and the second byte takes all 256 values,
  // giving 32 × 256 × 100 = 819,200 cases.
  const unsigned char tails[] = {0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
  char b[4];
  for (int lead = 0xE0; lead < 256; ++lead)
    for (int second = 0; second < 256; ++second)
      for (unsigned char third : tails)
        for (unsigned char fourth : tails) {
          b[0] = static_cast<char>(lead), b[1] = static_cast<char>(second);
          b[2] = static_cast<char>(third), b[3] = static_cast<char>(fourth);
          expect_agreement({b, 4});
          if (HasFatalFailure()) return;
        }
}

TEST(Utf8, FindsAFaultAfterALongAsciiRun) {
  // Puts each case after 0 to 39 ASCII bytes, so it lands at many offsets. The valid four-byte
  // sequence must pass at the same offsets where the surrogate fails, and the lone lead byte is
  // cut off by the end of the text.
  for (std::size_t run = 0; run < 40; ++run) {
    std::string text(run, 'a');
    EXPECT_TRUE(shell::is_valid_utf8(text + "\xF4\x8F\xBF\xBF" + "tail"));
    EXPECT_FALSE(shell::is_valid_utf8(text + "\xED\xA0\x80" + "tail")) << run;
    EXPECT_FALSE(shell::is_valid_utf8(text + "\xC3")) << run;
  }
}

enum class Kind { Ignore, Ready, CheckUpdate };

struct DecideCase {
  const char* name;
  std::string line;
  Kind kind;
  std::string href = {};    // Ready only
  std::string origin = {};  // Ready only
};

// Any alternative other than the two named ones counts as Ignore, so the table cannot tell
// different kinds of ignored line apart.
Kind kind_of(const shell::LineDecision& d) {
  if (std::holds_alternative<shell::ReadyLine>(d)) return Kind::Ready;
  if (std::holds_alternative<shell::CheckUpdateLine>(d)) return Kind::CheckUpdate;
  return Kind::Ignore;
}

// Pastes the address in without escaping, so the address must contain no quote or backslash.
std::string ready(std::string_view address) {
  return std::string(R"({"ready":")") + std::string(address) + "\"}";
}

TEST(DecideLine, Table) {
  const char* check = R"({"action":"check_update"})";
  // When ready is a text, it decides alone, even when the address is refused; a ready of any other
  // type leaves the decision to action. With duplicate keys, the last one counts. The line must be
  // exactly one JSON object with only JSON whitespace around it, and nesting 100000 deep is still
  // accepted.
  const DecideCase cases[] = {
      // Accepted addresses.
      {"path", ready("http://127.0.0.1:8000/app"), Kind::Ready, "http://127.0.0.1:8000/app",
       "http://127.0.0.1:8000"},
      {"short ipv4", ready("http://127.1:8000/app"), Kind::Ready, "http://127.0.0.1:8000/app",
       "http://127.0.0.1:8000"},
      {"hex ipv4", ready("http://0x7f.0.0.1:8000/"), Kind::Ready, "http://127.0.0.1:8000/",
       "http://127.0.0.1:8000"},
      {"capitals", ready("HTTP://127.0.0.1:8000/App"), Kind::Ready, "http://127.0.0.1:8000/App",
       "http://127.0.0.1:8000"},
      {"no path", ready("http://127.0.0.1:8000"), Kind::Ready, "http://127.0.0.1:8000/",
       "http://127.0.0.1:8000"},
      {"port 0", ready("http://127.0.0.1:0/"), Kind::Ready, "http://127.0.0.1:0/",
       "http://127.0.0.1:0"},
      {"port 65535", ready("http://127.0.0.1:65535/"), Kind::Ready, "http://127.0.0.1:65535/",
       "http://127.0.0.1:65535"},
      {"443 is not http's default", ready("http://127.0.0.1:443/"), Kind::Ready,
       "http://127.0.0.1:443/", "http://127.0.0.1:443"},
      {"everything else kept", ready("http://u:p@127.0.0.1:8000/a/b?q=1#f"), Kind::Ready,
       "http://u:p@127.0.0.1:8000/a/b?q=1#f", "http://127.0.0.1:8000"},
      {"escaped text", R"({"ready":"http:\/\/127.0.0.1:8000\/\u0061"})", Kind::Ready,
       "http://127.0.0.1:8000/a", "http://127.0.0.1:8000"},
      {"whitespace around", " \t" + ready("http://127.0.0.1:8000/") + " \r", Kind::Ready,
       "http://127.0.0.1:8000/", "http://127.0.0.1:8000"},
      {"whitespace inside", R"({ "ready" : "http://127.0.0.1:8000/" })", Kind::Ready,
       "http://127.0.0.1:8000/", "http://127.0.0.1:8000"},
      {"ready wins over action", R"({"action":"check_update","ready":"http://127.0.0.1:8000/"})",
       Kind::Ready, "http://127.0.0.1:8000/", "http://127.0.0.1:8000"},
      {"last duplicate ready counts",
       R"({"ready":"http://localhost:1/","ready":"http://127.0.0.1:8000/"})", Kind::Ready,
       "http://127.0.0.1:8000/", "http://127.0.0.1:8000"},
      // Refused addresses.
      {"localhost", ready("http://localhost:8000/"), Kind::Ignore},
      {"ipv6 loopback", ready("http://[::1]:8000/"), Kind::Ignore},
      {"ipv4-mapped ipv6", ready("http://[::ffff:127.0.0.1]:8000/"), Kind::Ignore},
      {"other loopback address", ready("http://127.0.0.2:8000/"), Kind::Ignore},
      {"https", ready("https://127.0.0.1:8000/"), Kind::Ignore},
      {"port 80", ready("http://127.0.0.1:80/"), Kind::Ignore},
      {"no port", ready("http://127.0.0.1/"), Kind::Ignore},
      {"port out of range", ready("http://127.0.0.1:65536/"), Kind::Ignore},
      {"relative", ready("/app"), Kind::Ignore},
      {"not an address", ready(""), Kind::Ignore},
      {"last duplicate ready refused",
       R"({"ready":"http://127.0.0.1:8000/","ready":"http://localhost:1/"})", Kind::Ignore},
      // `ready` decides alone when it is a text.
      {"refused ready with action", R"({"ready":"http://localhost:8000/","action":"check_update"})",
       Kind::Ignore},
      {"ready null with action", R"({"ready":null,"action":"check_update"})", Kind::CheckUpdate},
      {"ready number with action", R"({"ready":8000,"action":"check_update"})", Kind::CheckUpdate},
      {"ready array with action", R"({"ready":["http://127.0.0.1:8000/"],"action":"check_update"})",
       Kind::CheckUpdate},
      // Actions.
      {"check_update", check, Kind::CheckUpdate},
      {"check_update with other keys", R"({"x":1,"action":"check_update","y":[]})",
       Kind::CheckUpdate},
      {"escaped check_update", R"({"action":"check_upd\u0061te"})", Kind::CheckUpdate},
      {"last duplicate action counts", R"({"action":"x","action":"check_update"})",
       Kind::CheckUpdate},
      {"last duplicate action refused", R"({"action":"check_update","action":"x"})", Kind::Ignore},
      {"capital", R"({"action":"Check_update"})", Kind::Ignore},
      {"all capitals", R"({"action":"CHECK_UPDATE"})", Kind::Ignore},
      {"trailing space", R"({"action":"check_update "})", Kind::Ignore},
      {"leading space", R"({"action":" check_update"})", Kind::Ignore},
      {"hyphen", R"({"action":"check-update"})", Kind::Ignore},
      {"escaped nul inside", R"({"action":"check_update\u0000"})", Kind::Ignore},
      {"action not a text", R"({"action":["check_update"]})", Kind::Ignore},
      {"key case", R"({"Action":"check_update","Ready":"http://127.0.0.1:8000/"})", Kind::Ignore},
      {"no counting member", R"({"hello":"world"})", Kind::Ignore},
      // Not one JSON object.
      {"two values", std::string(check) + " " + check, Kind::Ignore},
      {"two values glued", std::string(check) + "{}", Kind::Ignore},
      {"trailing text", std::string(check) + "x", Kind::Ignore},
      {"trailing comma", std::string(check) + ",", Kind::Ignore},
      {"array", std::string("[") + check + "]", Kind::Ignore},
      {"text", R"("check_update")", Kind::Ignore},
      {"null", "null", Kind::Ignore},
      {"empty", "", Kind::Ignore},
      {"whitespace only", " \t\r", Kind::Ignore},
      {"byte order mark", "\xEF\xBB\xBF" + std::string(check), Kind::Ignore},
      {"nul after the value", std::string(check) + std::string("\0x", 2), Kind::Ignore},
      {"nul before the value", std::string("\0", 1) + check, Kind::Ignore},
      {"form feed is not json whitespace", "\f" + std::string(check), Kind::Ignore},
      {"no-break space is not json whitespace", "\xC2\xA0" + std::string(check), Kind::Ignore},
      {"comment", "/**/" + std::string(check), Kind::Ignore},
      {"single quotes", "{'action':'check_update'}", Kind::Ignore},
      {"truncated", R"({"action":"check_update")", Kind::Ignore},
      {"number out of range", R"({"action":"check_update","n":1e400})", Kind::Ignore},
      {"raw control character in a text", "{\"action\":\"check_update\",\"x\":\"\x01\"}",
       Kind::Ignore},
      {"deep nesting",
       "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') +
           ",\"action\":\"check_update\"}",
       Kind::CheckUpdate},
  };
  // ASSERT stops at the first wrong kind. href and origin are compared only for ready decisions,
  // because the other cases leave them empty.
  for (const auto& c : cases) {
    auto decision = shell::decide_line(c.line);
    ASSERT_EQ(kind_of(decision), c.kind) << c.name;
    if (auto* r = std::get_if<shell::ReadyLine>(&decision)) {
      EXPECT_EQ(r->address.href(), c.href) << c.name;
      EXPECT_EQ(r->origin, c.origin) << c.name;
    }
  }
}

}  // namespace
