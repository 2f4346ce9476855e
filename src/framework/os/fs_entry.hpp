// File-system entry kinds as the backup sees them, without following links.
#pragma once

#include <filesystem>
#include <system_error>

namespace fw::os {

enum class EntryKind { Linked, Folder, File };

// Linked: a symbolic link (on Windows a reparse point with the name-surrogate
// bit). Nothing is followed.
EntryKind entry_kind(const std::filesystem::path& path, std::error_code& error);

}  // namespace fw::os
