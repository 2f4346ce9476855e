// File-system entry kinds as the backup sees them, without following links.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/result.hpp"

namespace fw::os {

enum class EntryKind { Linked, Folder, File };

// Entry names are UTF-8 everywhere; a path made from one must say so, since
// on Windows a plain string would be taken in the ANSI code page.
inline std::filesystem::path path_from_utf8(std::string_view name) {
  return std::filesystem::path(
      std::u8string_view(reinterpret_cast<const char8_t*>(name.data()), name.size()));
}

// Windows' view of an entry: a reparse point is linked only when its tag
// has the name-surrogate bit (symbolic links, junctions); other reparse
// points are ordinary files or folders.
inline constexpr std::uint32_t attribute_directory = 0x10;
inline constexpr std::uint32_t attribute_reparse_point = 0x400;
inline constexpr std::uint32_t reparse_tag_name_surrogate = 0x20000000;
EntryKind classify_entry(std::uint32_t attributes, std::uint32_t reparse_tag);

// How a file's bytes are read, once an open that keeps reparse points as
// they are has told what the entry is. An ordinary file is read through that
// open. A reparse point without the name-surrogate bit belongs to a filter
// (deduplicated, compressed, cloud placeholder files) and its raw bytes need
// not be its content: it is opened again through its owner. Links and
// folders are not read as files.
enum class FileRead { Refused, Direct, ThroughOwner };
FileRead file_read(std::uint32_t attributes, std::uint32_t reparse_tag);

// On Windows every path here is taken name by name (as "\\?\" paths are):
// nul, con, trailing dots and spaces are names like any other, and a path
// may be longer than MAX_PATH.

// Linked: a symbolic link (on Windows a name-surrogate reparse point).
// Nothing is followed.
Result<EntryKind> entry_kind(const std::filesystem::path& path);

// Whether the two paths name one entry (device and inode; on Windows volume
// serial number and file index), neither followed if it is a link.
Result<bool> same_entry(const std::filesystem::path& a, const std::filesystem::path& b);

// Copies a regular file's bytes to `to`, which must not exist yet, and what
// the system's own copy keeps of it: on POSIX its permission bits, on Windows
// its read-only, hidden, system and archive attributes. Follows no link at
// either end and refuses anything that is not a regular file, so a link
// swapped in after `entry_kind` is not read.
Result<void> copy_regular_file(const std::filesystem::path& from, const std::filesystem::path& to);

// A folder with any missing parents; one that exists already is accepted.
Result<void> create_folders(const std::filesystem::path& path);
// A folder that must not exist yet; its parent must.
Result<void> create_new_folder(const std::filesystem::path& path);
// Renames a folder; `to` must not exist yet on Windows.
Result<void> rename_folder(const std::filesystem::path& from, const std::filesystem::path& to);

// A folder held open for a walk below it. Its entries are reached through the
// open folder, never by resolving its path again, so a folder swapped for a
// link once it is open is not followed; nor is a link in the last component
// when it is opened.
class Folder {
 public:
  static Result<Folder> open(const std::filesystem::path& path);
  Result<Folder> open_child(const std::string& name) const;

  Folder(Folder&&) noexcept;
  Folder& operator=(Folder&&) noexcept;
  ~Folder();

  // The next entry's name in the order the file system gives them, "." and
  // ".." left out; nothing at the end.
  Result<std::optional<std::string>> next_name();

  // The same as the functions above, for the entry `name` inside this folder.
  Result<EntryKind> child_kind(const std::string& name) const;
  Result<void> copy_child_file(const std::string& name, const std::filesystem::path& to) const;

  struct Listing;

 private:
  explicit Folder(std::unique_ptr<Listing> listing);
  std::unique_ptr<Listing> listing_;
};

}  // namespace fw::os
