#include <windows.h>
// After windows.h:
#include <shlobj.h>

#include "framework/os/system_error.hpp"
#include "framework/os/wide.hpp"
#include "framework/paths.hpp"

namespace fw {

Result<std::filesystem::path> PathResolver::app_data_dir() const {
  PWSTR folder = nullptr;
  HRESULT hr = ::SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &folder);
  if (FAILED(hr)) {
    ::CoTaskMemFree(folder);
    return make_error("unknown path: the application data folder cannot be resolved",
                      std::error_code(static_cast<int>(hr), std::system_category()));
  }
  std::filesystem::path roaming(folder);
  ::CoTaskMemFree(folder);
  return roaming / os::to_wide(identifier_);
}

Result<std::filesystem::path> PathResolver::resource_dir() const {
  // A name cut short fills the buffer exactly, and Wine then leaves it
  // without its NUL: grow until the answer is shorter than the room.
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (n == 0) {
      auto error = os::last_error();
      return make_error("unknown path: the executable's folder cannot be resolved", error.code);
    }
    if (n < name.size()) {
      name.resize(n);
      break;
    }
    if (name.size() >= 32768) return make_error("unknown path: the executable's name is too long");
    name.resize(name.size() * 2);
  }
  std::filesystem::path exe(name);
  if (!exe.has_parent_path())
    return make_error("unknown path: the executable's folder cannot be resolved");
  return exe.parent_path();
}

}  // namespace fw
