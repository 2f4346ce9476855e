// Windows of the GTK layer: a GtkWindow holding one WebKitWebView.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "framework/app.hpp"

namespace fw::gtk {

// Answers a page's command request: the reply value, or the refusal's text.
using CommandChannel =
    std::function<Result<nlohmann::json>(const std::string& page_origin, const nlohmann::json&)>;

struct WindowSystem {
  const Assets* assets = nullptr;
  Icon icon;
  CommandChannel commands;
  // Called on the main thread after a window is gone.
  std::function<void(const std::string& label)> on_window_closed;
  // Where the user's own input in a window is noted for the opener.
  std::shared_ptr<UserActivation> opener_input;
};

std::shared_ptr<WindowFactory> make_window_factory(std::shared_ptr<const WindowSystem> system);

}  // namespace fw::gtk

namespace fw {
class CommandAuthority;
}

namespace fw::gtk {

// The page command channel: every request is put to the authority first.
// Requests are {"component": manifest key, "command": name, "args": any}.
CommandChannel command_channel(std::shared_ptr<const CommandAuthority> authority);

}  // namespace fw::gtk
