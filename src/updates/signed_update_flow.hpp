// The update flow behind signed_updates_configured: check, download and
// verify, back up the data folder, install, restart. Kept in its own
// translation unit so that nothing of it is linked in while the switch is off.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "framework/app.hpp"
#include "framework/updater.hpp"
#include "updates/update_flow.hpp"

namespace updates {

// What the flow reaches through the application handle.
struct UpdatePlatform {
  std::shared_ptr<fw::Updater> updater;  // null when no updater is registered
  std::function<fw::Result<std::filesystem::path>()> app_data_dir;
  std::function<void()> restart;  // replaces the process; must not return
};

UpdatePlatform update_platform(const fw::AppHandle& app);

// A successful installation does not return: it ends in `restart`.
UpdateOutcome run_signed_update_flow(const UpdatePlatform& platform, bool install_now);

}  // namespace updates
