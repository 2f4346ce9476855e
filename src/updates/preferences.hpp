// The desktop preferences (read only) and the update run at start.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "framework/app.hpp"

namespace updates {

// Never fails: a missing, unreadable or malformed file reads as an empty object.
nlohmann::json read_preferences(const std::filesystem::path& data_dir);

// Whether the preferences ask for installation at this start.
bool install_now_from(const nlohmann::json& preferences);

// Reads the preferences, runs the update flow and yields its outcome text.
std::string startup_update_status(const fw::AppHandle& app, const std::filesystem::path& data_dir);

}  // namespace updates
