// Constants generated at build time from config/app.json and the icons.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "framework/assets.hpp"

namespace kp::config {

extern const std::string_view product_name;
extern const std::string_view version;
extern const std::string_view identifier;
extern const std::string_view package_name;
extern const std::string_view package_authors;
extern const std::string_view package_description;
extern const std::string_view frontend_dist;
extern const std::vector<std::string_view> additional_watch_folders;
extern const std::vector<std::string_view> bundle_icons;
extern const std::vector<std::string_view> updater_endpoints;
extern const std::string_view updater_pubkey;
// 32 x 32 RGBA, rows one after another.
extern const std::span<const std::uint8_t, 4096> default_window_icon_rgba;

// The front-end folder's files, Brotli-compressed, keyed by "/" and their name.
fw::Assets embedded_assets();

}  // namespace kp::config
