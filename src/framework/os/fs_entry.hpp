// File-system entry kinds as the backup sees them, without following links.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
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

// A folder held open for a walk below it. Its entries are reached through the
// open folder, never by resolving its path again, so a folder swapped for a
// link once it is open is not followed; nor is a link in the last component
// when it is opened.
class Folder {
 public:
  static Folder open(const std::filesystem::path& path, std::error_code& error);
  Folder open_child(const std::string& name, std::error_code& error) const;

  Folder(Folder&&) noexcept;
  Folder& operator=(Folder&&) noexcept;
  ~Folder();

  // The next entry's name in the order the file system gives them, "." and
  // ".." left out; nothing at the end or on an error.
  std::optional<std::string> next_name(std::error_code& error);

  // The same as the functions above, for the entry `name` inside this folder.
  EntryKind child_kind(const std::string& name, std::error_code& error) const;
  std::error_code copy_child_file(const std::string& name, const std::filesystem::path& to) const;

 private:
  struct Listing;
  explicit Folder(std::unique_ptr<Listing> listing);
  std::unique_ptr<Listing> listing_;
};

}  // namespace fw::os
