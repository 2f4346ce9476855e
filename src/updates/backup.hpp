// Numbered backups of the data folder under update-backups.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "framework/result.hpp"

namespace updates {

inline constexpr const char* linked_data_message = "Cannot back up linked data automatically";

// Yields the complete backup's path, or the first error met.
fw::Result<std::filesystem::path> backup_data(const std::filesystem::path& data_dir);
// The same, with the moment the backup starts given by the caller.
fw::Result<std::filesystem::path> backup_data(const std::filesystem::path& data_dir,
                                              std::chrono::system_clock::time_point started);

fw::Result<void> copy_tree(const std::filesystem::path& source,
                           const std::filesystem::path& destination);

// Whole nanoseconds since 1970-01-01 00:00:00 UTC in plain decimal digits;
// nothing for a moment before 1970.
std::optional<std::string> backup_stamp(std::chrono::system_clock::time_point moment);

}  // namespace updates
