/*
 * Maps Windows attribute bits and reparse tags to an entry kind and, for files, to how their bytes
 * are read.
 */
#include "framework/os/fs_entry.hpp"

namespace fw::os {

EntryKind classify_entry(std::uint32_t attributes, std::uint32_t reparse_tag) {
  if ((attributes & attribute_reparse_point) && (reparse_tag & reparse_tag_name_surrogate))
    return EntryKind::Linked;
  return (attributes & attribute_directory) ? EntryKind::Folder : EntryKind::File;
}

FileRead file_read(std::uint32_t attributes, std::uint32_t reparse_tag) {
  if (classify_entry(attributes, reparse_tag) != EntryKind::File) return FileRead::Refused;
  // Only files reach here, so any reparse point among them lacks the name-surrogate bit.
  return (attributes & attribute_reparse_point) ? FileRead::ThroughOwner : FileRead::Direct;
}

}  // namespace fw::os
