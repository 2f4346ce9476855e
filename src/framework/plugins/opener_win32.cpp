#include <windows.h>
// After windows.h:
#include <shellapi.h>

#include <string>

#include "framework/os/system_error.hpp"
#include "framework/os/wide.hpp"
#include "framework/plugins/opener_plugin.hpp"

namespace fw::plugins {

namespace {

// The shell looks up the address's handler and hands it the address as one
// value: no command line is ever built from it here.
class ShellOpener final : public Opener {
 public:
  Result<void> open_url(std::string_view address, std::optional<std::string> with) override {
    // Starting a named program would mean trusting a caller's command line;
    // nothing here needs it.
    if (with) return make_error("opening with a named program is not supported");
    if (address.empty()) return make_error("no address to open");
    if (address.find('\0') != std::string_view::npos)
      return make_error("the address holds a NUL byte");
    std::wstring target = os::to_wide(address);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = target.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!::ShellExecuteExW(&info)) return os::last_error("cannot open " + std::string(address));
    return {};
  }
};

}  // namespace

std::shared_ptr<Opener> system_opener() { return std::make_shared<ShellOpener>(); }

}  // namespace fw::plugins
