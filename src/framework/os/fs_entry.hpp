// File-system entry kinds as the backup sees them, without following links.
#pragma once

#include <filesystem>
#include <system_error>

namespace fw::os {

enum class EntryKind { Linked, Folder, File };

// Linked: a symbolic link (on Windows a reparse point with the name-surrogate
// bit). Nothing is followed.
EntryKind entry_kind(const std::filesystem::path& path, std::error_code& error);

// Copies a regular file's bytes and permission bits, replacing an existing
// destination file. Follows no link at either end and refuses anything that
// is not a regular file, so a link swapped in after `entry_kind` is not read.
std::error_code copy_regular_file(const std::filesystem::path& from,
                                  const std::filesystem::path& to);

}  // namespace fw::os
