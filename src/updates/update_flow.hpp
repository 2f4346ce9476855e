// The update flow; its fixed sentences are in outcome_texts.hpp.
#pragma once

#include <string>
#include <string_view>

#include "framework/app.hpp"

namespace updates {

// Fixed when the program is built. Off: no endpoint and no public key are configured.
inline constexpr bool signed_updates_configured = false;

struct UpdateOutcome {
  enum class Kind { Information, Failure };
  Kind kind;
  std::string text;
};

// Runs synchronously on the calling task's worker thread.
UpdateOutcome run_update(const fw::AppHandle& app, bool install_now);

std::string update_available_message(std::string_view version);

}  // namespace updates
