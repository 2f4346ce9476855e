#include "updates/backup.hpp"

#include <string_view>

#include "framework/os/fs_entry.hpp"
#include "framework/os/system_error.hpp"

namespace updates {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view backups_name = "update-backups";
constexpr std::string_view partial_prefix = ".partial-";

// What failed and where, before the system's own words; the code stays.
fw::Error io_error(std::string_view what, const fs::path& path, const fw::Error& error) {
  return fw::make_error(std::string(what) + " " + path.string() + ": " + error.message, error.code);
}
fw::Error io_error(std::string_view what, const fs::path& path, const std::error_code& error) {
  return io_error(what, path, fw::os::system_error(error));
}

// The backups folder and a partial folder may be there already.
fw::Result<void> create_folders(const fs::path& path) {
  if (auto made = fw::os::create_folders(path); !made)
    return io_error("cannot create the folder", path, made.error());
  return {};
}

// Below the partial folder everything is made new: an entry already there
// is a second source entry under the same name (as a file system that
// ignores letter case takes them), and merging the two would pass for a
// whole copy.
fw::Result<void> create_new_folder(const fs::path& path) {
  if (auto made = fw::os::create_new_folder(path); !made)
    return io_error("cannot create the folder", path, made.error());
  return {};
}

// The backups folder must never be copied into a backup, which lies inside
// it. Besides its exact name, recognise it as the same folder under another
// name, as a file system that ignores letter case shows it after a rename.
// Only a real folder is compared: a link is refused by copy_tree instead.
bool is_backups_folder(const fs::path& entry, const fs::path& backups) {
  if (entry.filename() == backups_name) return true;
  auto kind = fw::os::entry_kind(entry);
  if (!kind || *kind != fw::os::EntryKind::Folder) return false;
  auto same = fw::os::same_entry(entry, backups);
  return same && *same;
}

std::string decimal(unsigned __int128 value) {
  if (value == 0) return "0";
  std::string digits;
  for (; value != 0; value /= 10) digits.insert(digits.begin(), char('0' + int(value % 10)));
  return digits;
}

}  // namespace

std::optional<std::string> backup_stamp(std::chrono::system_clock::time_point moment) {
  using namespace std::chrono;
  const auto since_epoch = moment.time_since_epoch();
  if (since_epoch < decltype(since_epoch)::zero()) return std::nullopt;
  const auto whole_seconds = duration_cast<seconds>(since_epoch);
  const auto nanos = duration_cast<nanoseconds>(since_epoch - whole_seconds);
  const unsigned __int128 stamp =
      static_cast<unsigned __int128>(whole_seconds.count()) * 1'000'000'000u +
      static_cast<unsigned __int128>(nanos.count());
  return decimal(stamp);
}

fw::Result<fs::path> backup_data(const fs::path& data_dir) {
  return backup_data(data_dir, std::chrono::system_clock::now());
}

fw::Result<fs::path> backup_data(const fs::path& data_dir,
                                 std::chrono::system_clock::time_point started) {
  const fs::path backups = data_dir / backups_name;
  if (auto created = create_folders(backups); !created) return created.error();

  const auto stamp = backup_stamp(started);
  if (!stamp) return fw::make_error("the system clock is set before 1970");

  const fs::path partial = backups / (std::string(partial_prefix) + *stamp);
  if (auto created = create_folders(partial); !created) return created.error();

  std::error_code error;
  fs::directory_iterator entry(data_dir, error);
  if (error) return io_error("cannot list", data_dir, error);
  for (const fs::directory_iterator end; entry != end;) {
    const fs::path& source = entry->path();
    if (!is_backups_folder(source, backups)) {
      if (auto copied = copy_tree(source, partial / source.filename()); !copied)
        return copied.error();
    }
    entry.increment(error);
    if (error) return io_error("cannot list", data_dir, error);
  }

  fs::path complete = backups / *stamp;
  if (auto renamed = fw::os::rename_folder(partial, complete); !renamed)
    return io_error("cannot complete the backup", partial, renamed.error());
  return complete;
}

namespace {

// Below the first folder everything is reached through folders held open, so
// a folder that is swapped for a link while it is copied is not followed.
// `source` names the entry in messages only.
fw::Result<void> copy_contents(fw::os::Folder& folder, const fs::path& source,
                               const fs::path& destination);

fw::Result<void> copy_child(const fw::os::Folder& parent, const std::string& name,
                            const fs::path& source, const fs::path& destination) {
  const auto kind = parent.child_kind(name);
  if (!kind) return io_error("cannot read", source, kind.error());
  if (*kind == fw::os::EntryKind::Linked) return fw::make_error(linked_data_message);
  if (*kind == fw::os::EntryKind::File) {
    if (auto copied = parent.copy_child_file(name, destination); !copied)
      return io_error("cannot copy", source, copied.error());
    return {};
  }
  auto folder = parent.open_child(name);
  if (!folder) return io_error("cannot list", source, folder.error());
  return copy_contents(*folder, source, destination);
}

fw::Result<void> copy_contents(fw::os::Folder& folder, const fs::path& source,
                               const fs::path& destination) {
  if (auto created = create_new_folder(destination); !created) return created.error();
  for (;;) {
    auto name = folder.next_name();
    if (!name) return io_error("cannot list", source, name.error());
    if (!*name) return {};
    const std::string& each = **name;
    const fs::path component = fw::os::path_from_utf8(each);
    if (auto copied = copy_child(folder, each, source / component, destination / component);
        !copied)
      return copied;
  }
}

}  // namespace

fw::Result<void> copy_tree(const fs::path& source, const fs::path& destination) {
  const auto kind = fw::os::entry_kind(source);
  if (!kind) return io_error("cannot read", source, kind.error());
  if (*kind == fw::os::EntryKind::Linked) return fw::make_error(linked_data_message);
  if (*kind == fw::os::EntryKind::File) {
    if (auto copied = fw::os::copy_regular_file(source, destination); !copied)
      return io_error("cannot copy", source, copied.error());
    return {};
  }
  // Opened without following a link, in case one took the folder's place
  // since it was looked at.
  auto folder = fw::os::Folder::open(source);
  if (!folder) return io_error("cannot list", source, folder.error());
  if (destination.has_parent_path()) {
    if (auto parents = create_folders(destination.parent_path()); !parents) return parents;
  }
  return copy_contents(*folder, source, destination);
}

}  // namespace updates
