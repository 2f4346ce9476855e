#include <gio/gio.h>

#include <string>

#include "framework/plugins/opener_plugin.hpp"

namespace fw::plugins {

namespace {

// GIO looks the handler up in the XDG MIME associations and starts it with an
// argument vector built from its desktop entry: no shell ever sees the address.
// The launch only spawns the handler (it does not wait for it), so it is quick
// enough for the main thread, and GIO's lookup is safe from any thread.
class GioOpener final : public Opener {
 public:
  Result<void> open_url(std::string_view address, std::optional<std::string> with) override {
    // Starting a named program would mean trusting a caller's command line;
    // nothing here needs it.
    if (with) return make_error("opening with a named program is not supported");
    if (address.empty()) return make_error("no address to open");
    std::string text(address);
    if (text.find('\0') != std::string::npos) return make_error("the address holds a NUL byte");

    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) {
      std::string message = "cannot open " + text;
      if (error) message += std::string(": ") + error->message;
      g_clear_error(&error);
      return make_error(std::move(message));
    }
    return {};
  }
};

}  // namespace

std::shared_ptr<Opener> system_opener() { return std::make_shared<GioOpener>(); }

}  // namespace fw::plugins
