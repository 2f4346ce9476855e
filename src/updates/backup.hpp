// Numbered backups of the data folder under update-backups.
#pragma once

#include <filesystem>
#include <system_error>

#include "framework/result.hpp"

namespace updates {

// Yields the complete backup's path, or the first error met.
fw::Result<std::filesystem::path> backup_data(const std::filesystem::path& data_dir);

fw::Result<void> copy_tree(const std::filesystem::path& source,
                           const std::filesystem::path& destination);

}  // namespace updates
