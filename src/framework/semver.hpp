#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fw {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release;  // "" when there is none
  std::string build;        // "" when there is none
  friend bool operator==(const SemVer&, const SemVer&) = default;

  // Semantic Versioning 2.0.0; nothing when the text is not a valid version.
  static std::optional<SemVer> parse(std::string_view text);
};

}  // namespace fw
