// Helpers shared by the fuzz targets: an invariant check that stops the run
// loudly, and plain reference readings that the targets compare against.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// Set by the replay driver so a broken invariant names the file that broke it.
inline const char* current_input = nullptr;

[[noreturn]] inline void fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, what);
  if (current_input) std::fprintf(stderr, "input file: %s\n", current_input);
  std::fflush(stderr);
  std::abort();
}

// Strict UTF-8 decided code point by code point, written apart from the
// shell's range-table validator so the two can be compared.
bool utf8_reference(std::string_view bytes);

// One JSON text as RFC 8259 reads it, with the JSON library's one extra
// limit: a number that does not fit a double is refused.
struct JsonMember {
  enum class Kind { string, boolean, null, number, array, object };
  std::string key;  // unescaped
  Kind kind;
  std::string text;    // unescaped, for strings
  bool truth = false;  // for booleans
};

struct JsonReading {
  enum class Outcome { invalid, value, too_deep };
  Outcome outcome = Outcome::invalid;
  bool is_object = false;
  std::vector<JsonMember> members;  // of a top-level object, in order

  // The last occurrence of `key`, which is the one that counts.
  const JsonMember* last(std::string_view key) const;
  std::size_t distinct_keys() const;
};

JsonReading read_json(std::string_view text);

}  // namespace fuzz

#define KP_FUZZ_CHECK(cond) ((cond) ? void(0) : ::fuzz::fail(#cond, __FILE__, __LINE__))
