/*
 * Chooses at build time between the fixed unsigned-preview answer and the signed flow, and builds
 * the update-available sentence around the version.
 */
#include "updates/update_flow.hpp"

#include "updates/outcome_texts.hpp"
#include "updates/signed_update_flow.hpp"

namespace updates {

UpdateOutcome run_update(const fw::AppHandle& app, bool install_now) {
  if constexpr (!signed_updates_configured) {
    // These casts keep this branch from leaving the parameters unused.
    static_cast<void>(app);
    static_cast<void>(install_now);
    return {UpdateOutcome::Kind::Information, unsigned_preview_text};
  } else {
    return run_signed_update_flow(update_platform(app), install_now);
  }
}

std::string update_available_message(std::string_view version) {
  std::string text = update_available_before;
  text += version;
  text += update_available_after;
  return text;
}

}  // namespace updates
