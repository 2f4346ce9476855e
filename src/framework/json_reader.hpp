// The one strict JSON reader for bytes from outside: the backend's lines and
// files the program reads back.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace fw {

// One JSON value with nothing but whitespace around it; nothing when the
// text is anything else. A byte order mark or a NUL byte anywhere makes the
// text invalid. Of duplicate keys the last occurrence is kept.
std::optional<nlohmann::json> read_json(std::string_view text);

}  // namespace fw
