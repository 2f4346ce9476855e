// The fixed sentences of the update outcomes, as the backend's page shows
// them.
#pragma once

namespace updates {

inline constexpr const char* unsigned_preview_text =
    "Unsigned preview: signed updates are not configured yet.";
inline constexpr const char* check_failed_text =
    "Could not check for updates. Your installed version is unchanged.";
inline constexpr const char* up_to_date_text = "Your Palvo is up to date.";
inline constexpr const char* insecure_package_text = "Update package must use HTTPS";
inline constexpr const char* download_failed_text =
    "Download or signature verification failed. Your installed version is unchanged.";
inline constexpr const char* no_data_folder_text = "Could not locate your data";
inline constexpr const char* backup_failed_text =
    "Could not back up your data. Update not installed.";
inline constexpr const char* install_failed_text =
    "Installation failed. Your data backup is retained.";
// An update is offered: the version stands between the two.
inline constexpr const char* update_available_before = "Palvo ";
inline constexpr const char* update_available_after =
    " is available. Choose installation at next start.";

}  // namespace updates
