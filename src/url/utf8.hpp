// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace url {

// Index of the first byte at or after `from` that does not start a
// well-formed sequence; s.size() when the rest is well formed.
std::size_t first_ill_formed_utf8(std::string_view s, std::size_t from = 0);

// `s` with each maximal ill-formed subpart replaced by U+FFFD, as a decoder
// reads it; `first_bad` is first_ill_formed_utf8(s).
std::string replace_ill_formed_utf8(std::string_view s, std::size_t first_bad);

}  // namespace url
