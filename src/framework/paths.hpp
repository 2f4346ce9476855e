// Where the application's data and resources live.
#pragma once

#include <filesystem>
#include <string>

#include "framework/result.hpp"

namespace fw {

// What the platform's executables end in.
#ifdef _WIN32
inline constexpr const char* executable_suffix = ".exe";
#else
inline constexpr const char* executable_suffix = "";
#endif

class PathResolver {
 public:
  explicit PathResolver(std::string identifier) : identifier_(std::move(identifier)) {}

  // The per-user data folder joined with the identifier: $XDG_DATA_HOME, or
  // ~/.local/share, on Linux; the roaming application-data folder on
  // Windows. Not created here.
  Result<std::filesystem::path> app_data_dir() const;
  // The folder of the running executable.
  Result<std::filesystem::path> resource_dir() const;

  const std::string& identifier() const { return identifier_; }

 private:
  std::string identifier_;
};

}  // namespace fw
