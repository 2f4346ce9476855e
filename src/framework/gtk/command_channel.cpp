#include "framework/authority.hpp"
#include "framework/gtk/webview_window.hpp"

namespace fw::gtk {

CommandChannel command_channel(std::shared_ptr<const CommandAuthority> authority) {
  return [authority](const std::string& origin,
                     const nlohmann::json& request) -> Result<nlohmann::json> {
    if (!request.is_object() || !request.contains("component") || !request.contains("command") ||
        !request["component"].is_string() || !request["command"].is_string())
      return make_error("malformed command request");
    const auto& component = request["component"].get_ref<const std::string&>();
    const auto& command = request["command"].get_ref<const std::string&>();
    if (!authority) return make_error("command " + component + "|" + command + " not allowed");
    if (auto allowed = authority->authorize(component, command, origin); !allowed)
      return allowed.error();
    // No component of this application answers page commands.
    return make_error("command " + component + "|" + command + " has no handler");
  };
}

}  // namespace fw::gtk
