#pragma once

#include <string_view>

namespace fw {

// Embedded assets are served to windows as app pages under this scheme and host.
inline constexpr std::string_view app_page_scheme = "palvo";
inline constexpr std::string_view app_page_host = "palvo.localhost";

}  // namespace fw
