/*
 * Classifies, lists and copies entries on POSIX without following a final symbolic link. An entry
 * is named either by path from the working folder (AT_FDCWD) or by name inside an open folder
 * descriptor. Folder holds a DIR stream whose descriptor is the base for open_child, child_kind
 * and copy_child_file. A copy checks the kind, opens without following links, and confirms the
 * opened file is the one it checked. It then creates the target exclusively and moves the bytes
 * with copy_file_range, falling back to read and write.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "framework/os/fs_entry.hpp"
#include "framework/os/handle.hpp"
#include "framework/os/system_error.hpp"

namespace fw::os {

namespace {

// Wraps a portable errc as an Error, for refusals made here rather than by a failed call.
Error code_error(std::errc code) { return system_error(std::make_error_code(code)); }

Result<void> copy_by_reading(int in, int out) {
  static constexpr std::size_t buffer_size = 256 * 1024;
  // One static buffer per thread, so the 256 KiB is neither on the stack nor allocated for each
  // copy.
  static thread_local char buffer[buffer_size];
  for (;;) {
    auto got = read_some(in, std::span(buffer, buffer_size));
    if (!got) return got.error();
    // A read of 0 bytes is the end of the input, and the copy is complete.
    if (*got == 0) return {};
    if (auto put = write_all(out, std::span(buffer, *got)); !put) return put;
  }
}

// The kernel copies without a trip through user space; file systems that
// cannot do it say so on the first call, and then we read and write.
Result<void> copy_bytes(int in, int out) {
  // At most 1 GiB per call; the loop calls again until one copies 0 bytes.
  static constexpr std::size_t chunk = std::size_t{1} << 30;
  bool first = true;
  for (;;) {
    // Null offsets advance both descriptors' own positions, so each call continues where the last
    // stopped.
    ssize_t copied = ::copy_file_range(in, nullptr, out, nullptr, chunk, 0);
    if (copied == 0) return {};
    if (copied < 0) {
      if (errno == EINTR) continue;
      // Only the first call may fall back: no bytes have moved yet, so reading starts from the
      // beginning; after that these errors are failures.
      if (first && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
                    errno == EPERM))
        return copy_by_reading(in, out);
      return last_error();
    }
    first = false;
  }
}

// Pipes, devices and sockets also come out as File; copy_file_at refuses them later.
EntryKind kind_of(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return EntryKind::Linked;
  if (S_ISDIR(st.st_mode)) return EntryKind::Folder;
  return EntryKind::File;
}

Result<EntryKind> kind_at(int at, const char* name) {
  struct stat st {};
  // AT_SYMLINK_NOFOLLOW describes a link as itself, not its target.
  if (::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return last_error();
  return kind_of(st);
}

// `name` relative to the folder `at` (or the working folder for AT_FDCWD).
Result<void> copy_file_at(int at, const char* name, const std::filesystem::path& to) {
  // Check the kind before opening: opening a pipe or a device can block or
  // have effects of its own.
  struct stat before {};
  if (::fstatat(at, name, &before, AT_SYMLINK_NOFOLLOW) != 0) return last_error();
  if (S_ISLNK(before.st_mode)) return code_error(std::errc::too_many_symbolic_link_levels);
  if (!S_ISREG(before.st_mode)) return code_error(std::errc::not_supported);

  // O_NONBLOCK keeps the open from waiting if a FIFO was swapped in after the check; the fstat
  // below then refuses it.
  Handle in(::openat(at, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!in) return last_error();
  struct stat opened {};
  if (::fstat(in.get(), &opened) != 0) return last_error();
  // Same device and inode as before the open: an entry replaced between the two calls is refused.
  if (!S_ISREG(opened.st_mode) || opened.st_dev != before.st_dev || opened.st_ino != before.st_ino)
    return code_error(std::errc::not_supported);

  // Permission bits, including setuid, setgid and sticky, without the file type.
  const mode_t mode = opened.st_mode & 07777;
  // Made new: an entry already there is an error, never overwritten.
  Handle out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!out) return last_error();
  if (auto copied = copy_bytes(in.get(), out.get()); !copied) return copied;
  // The creation mode passed through the umask.
  if (::fchmod(out.get(), mode) != 0) return last_error();
  // Closing explicitly lets a write error reported only at close fail the copy; the error is
  // rebuilt from its code alone.
  if (auto closed = out.close(); !closed) return system_error(closed.error().code);
  return {};
}

}  // namespace

Result<EntryKind> entry_kind(const std::filesystem::path& path) {
  return kind_at(AT_FDCWD, path.c_str());
}

Result<bool> same_entry(const std::filesystem::path& a, const std::filesystem::path& b) {
  struct stat sa {
  }, sb{};
  // Both sides are lstat'ed, so links compare as themselves; if either call fails, its errno is
  // returned.
  if (::lstat(a.c_str(), &sa) != 0 || ::lstat(b.c_str(), &sb) != 0) return last_error();
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

Result<void> copy_regular_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  return copy_file_at(AT_FDCWD, from.c_str(), to);
}

Result<void> create_folders(const std::filesystem::path& path) {
  std::error_code error;
  // An existing folder is no error for create_directories.
  std::filesystem::create_directories(path, error);
  if (error) return system_error(error);
  return {};
}

Result<void> create_new_folder(const std::filesystem::path& path) {
  // An existing entry fails with EEXIST; 0777 is reduced by the umask.
  if (::mkdir(path.c_str(), 0777) != 0) return last_error();
  return {};
}

Result<void> rename_folder(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
  return {};
}

struct Folder::Listing {
  explicit Listing(DIR* dir) : dir(dir) {}
  // closedir also closes the descriptor that fdopendir took over.
  ~Listing() { ::closedir(dir); }
  DIR* dir;
  // Opened and listed through one descriptor.
  int fd() const { return ::dirfd(dir); }
};

namespace {

Result<std::unique_ptr<Folder::Listing>> open_folder_at(int at, const char* name) {
  // O_NOFOLLOW and O_DIRECTORY make a link or a non-folder in the last component fail the open.
  Handle fd(::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return last_error();
  DIR* dir = ::fdopendir(fd.get());
  if (!dir) return last_error();
  // Released only after fdopendir succeeds; before that, a failure closes it through `fd`.
  fd.release();  // the listing owns it now
  return std::make_unique<Folder::Listing>(dir);
}

}  // namespace

Folder::Folder(std::unique_ptr<Listing> listing) : listing_(std::move(listing)) {}
Folder::Folder(Folder&&) noexcept = default;
Folder& Folder::operator=(Folder&&) noexcept = default;
Folder::~Folder() = default;

Result<Folder> Folder::open(const std::filesystem::path& path) {
  auto listing = open_folder_at(AT_FDCWD, path.c_str());
  if (!listing) return listing.error();
  return Folder(std::move(listing.value()));
}

Result<Folder> Folder::open_child(const std::string& name) const {
  auto listing = open_folder_at(listing_->fd(), name.c_str());
  if (!listing) return listing.error();
  return Folder(std::move(listing.value()));
}

Result<std::optional<std::string>> Folder::next_name() {
  for (;;) {
    // readdir returns null both at the end and on error; only errno, cleared first, tells them
    // apart.
    errno = 0;
    const dirent* entry = ::readdir(listing_->dir);
    if (!entry) {
      if (errno != 0) return last_error();
      return std::optional<std::string>();
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") return std::optional<std::string>(name);
  }
}

Result<EntryKind> Folder::child_kind(const std::string& name) const {
  return kind_at(listing_->fd(), name.c_str());
}

Result<void> Folder::copy_child_file(const std::string& name,
                                     const std::filesystem::path& to) const {
  return copy_file_at(listing_->fd(), name.c_str(), to);
}

}  // namespace fw::os
