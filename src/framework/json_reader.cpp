#include "framework/json_reader.hpp"

namespace fw {

std::optional<nlohmann::json> read_json(std::string_view text) {
  // The parser skips a leading byte order mark, which here is a character
  // before the value.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  // It also takes a NUL byte for the end of the input and would accept what
  // stands before it. Valid JSON holds none: strings may not carry it raw.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace fw
