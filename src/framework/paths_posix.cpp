/*
 * Resolves the per-user data folder from XDG_DATA_HOME or the home folder, where the home folder
 * comes from $HOME or else the password database. The executable's folder comes from the
 * /proc/self/exe link.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "framework/paths.hpp"

namespace fw {

namespace {
std::optional<std::filesystem::path> home_dir() {
  // An empty HOME counts as unset, so the password entry is tried next.
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir)
    return std::filesystem::path(pw->pw_dir);
  return std::nullopt;
}
}  // namespace

Result<std::filesystem::path> PathResolver::app_data_dir() const {
  // XDG: a relative XDG_DATA_HOME is invalid and must be ignored.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/')
    return std::filesystem::path(xdg) / identifier_;
  if (auto home = home_dir()) return *home / ".local" / "share" / identifier_;
  return make_error("unknown path: the application data folder cannot be resolved");
}

Result<std::filesystem::path> PathResolver::resource_dir() const {
  std::error_code ec;
  // The link's target is the running executable's own path, and its parent is the folder returned.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path())
    return make_error("unknown path: the executable's folder cannot be resolved");
  return exe.parent_path();
}

}  // namespace fw
