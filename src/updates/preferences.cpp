/*
 * Reads desktop-preferences.json from the data folder and decides from two boolean keys whether
 * this start should install an update. It then runs the update flow with that choice and returns
 * only the outcome's text. Every failure on the way to the preferences yields an empty object,
 * which leaves both keys unset, so the run only checks.
 */
#include "updates/preferences.hpp"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "framework/json_reader.hpp"
#include "updates/update_flow.hpp"

namespace updates {

namespace {

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  // fclose runs when the pointer leaves scope, on every return path; a file that does not open
  // gives a null pointer and so no preferences.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                       &std::fclose);
  if (!file) return std::nullopt;
  std::string bytes;
  char buffer[16 * 1024];
  for (;;) {
    const std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
    bytes.append(buffer, got);
    // A short read ends the loop whether it came from end of file or an error; ferror below tells
    // the two apart.
    if (got < sizeof buffer) break;
  }
  // A folder opens but does not read.
  if (std::ferror(file.get())) return std::nullopt;
  return bytes;
}

// Present and the JSON literal true; nothing else counts.
bool is_set(const nlohmann::json& preferences, const char* key) {
  if (!preferences.is_object()) return false;
  const auto found = preferences.find(key);
  // A key holding the string "true" or the number 1 does not count.
  return found != preferences.end() && found->is_boolean() && found->get<bool>();
}

}  // namespace

nlohmann::json read_preferences(const std::filesystem::path& data_dir) {
  auto bytes = read_whole_file(data_dir / "desktop-preferences.json");
  if (!bytes) return nlohmann::json::object();
  // The file must hold one JSON value and nothing else.
  auto value = fw::read_json(*bytes);
  if (!value) return nlohmann::json::object();
  return std::move(*value);
}

bool install_now_from(const nlohmann::json& preferences) {
  // Either key set to true asks for installation at this start.
  if (is_set(preferences, "automatic_updates")) return true;
  return is_set(preferences, "install_next_start");
}

std::string startup_update_status(const fw::AppHandle& app, const std::filesystem::path& data_dir) {
  const bool install_now = install_now_from(read_preferences(data_dir));
  return run_update(app, install_now).text;
}

}  // namespace updates
