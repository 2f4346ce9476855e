#include "updates/update_flow.hpp"

#include "updates/signed_update_flow.hpp"

namespace updates {

UpdateOutcome run_update(const fw::AppHandle& app, bool install_now) {
  if constexpr (!signed_updates_configured) {
    static_cast<void>(app);
    static_cast<void>(install_now);
    return {UpdateOutcome::Kind::Information,
            "Unsigned preview: signed updates are not configured yet."};
  } else {
    return run_signed_update_flow(update_platform(app), install_now);
  }
}

std::string update_available_message(std::string_view version) {
  std::string text = "Palvo ";
  text += version;
  text += " is available. Choose installation at next start.";
  return text;
}

}  // namespace updates
