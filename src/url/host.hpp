// Host parsing and serialisation, internal to the URL parser.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace url::detail {

// Parses `input` (the bytes between the authority's delimiters) and returns the
// host's serialisation, or nullopt on failure. `opaque` is true for URLs whose
// scheme is not special.
std::optional<std::string> parse_host(std::string_view input, bool opaque);

// Domain to ASCII with the URL rules (UTS 46, non-transitional, no STD3 rules,
// hyphen and DNS length checks off). nullopt on failure. Names longer than
// `chunk_size` bytes go through ICU a group of labels at a time; the size is a
// parameter only so that tests can compare both ways on small names.
inline constexpr std::size_t idna_chunk_size = 4096;
std::optional<std::string> domain_to_ascii(std::string_view utf8,
                                           std::size_t chunk_size = idna_chunk_size);

}  // namespace url::detail
