#include "framework/os/fs_entry.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace fw::os {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closing reports the last write errors of some file systems; keep them.
  std::error_code close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? std::error_code() : last_error();
  }

 private:
  int fd_;
};

std::error_code copy_by_reading(int in, int out) {
  static constexpr std::size_t buffer_size = 256 * 1024;
  static thread_local char buffer[buffer_size];
  for (;;) {
    ssize_t got = ::read(in, buffer, buffer_size);
    if (got == 0) return {};
    if (got < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    for (ssize_t done = 0; done < got;) {
      ssize_t put = ::write(out, buffer + done, static_cast<std::size_t>(got - done));
      if (put < 0) {
        if (errno == EINTR) continue;
        return last_error();
      }
      done += put;
    }
  }
}

// The kernel copies without a trip through user space; file systems that
// cannot do it say so on the first call, and then we read and write.
std::error_code copy_bytes(int in, int out) {
  static constexpr std::size_t chunk = std::size_t{1} << 30;
  bool first = true;
  for (;;) {
    ssize_t copied = ::copy_file_range(in, nullptr, out, nullptr, chunk, 0);
    if (copied == 0) return {};
    if (copied < 0) {
      if (errno == EINTR) continue;
      if (first && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
                    errno == EPERM))
        return copy_by_reading(in, out);
      return last_error();
    }
    first = false;
  }
}

}  // namespace

EntryKind entry_kind(const std::filesystem::path& path, std::error_code& error) {
  const auto status = std::filesystem::symlink_status(path, error);
  if (error) return EntryKind::File;
  switch (status.type()) {
    case std::filesystem::file_type::symlink:
      return EntryKind::Linked;
    case std::filesystem::file_type::directory:
      return EntryKind::Folder;
    case std::filesystem::file_type::not_found:
      error = std::make_error_code(std::errc::no_such_file_or_directory);
      return EntryKind::File;
    default:
      return EntryKind::File;
  }
}

namespace {

// `name` relative to the folder `at` (or the working folder for AT_FDCWD).
std::error_code copy_file_at(int at, const char* name, const std::filesystem::path& to) {
  // Check the kind before opening: opening a pipe or a device can block or
  // have effects of its own.
  struct stat before {};
  if (::fstatat(at, name, &before, AT_SYMLINK_NOFOLLOW) != 0) return last_error();
  if (S_ISLNK(before.st_mode))
    return std::make_error_code(std::errc::too_many_symbolic_link_levels);
  if (!S_ISREG(before.st_mode)) return std::make_error_code(std::errc::not_supported);

  Fd in(::openat(at, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (in.get() < 0) return last_error();
  struct stat opened {};
  if (::fstat(in.get(), &opened) != 0) return last_error();
  if (!S_ISREG(opened.st_mode) || opened.st_dev != before.st_dev || opened.st_ino != before.st_ino)
    return std::make_error_code(std::errc::not_supported);

  const mode_t mode = opened.st_mode & 07777;
  Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode));
  if (out.get() < 0) return last_error();
  if (auto error = copy_bytes(in.get(), out.get())) return error;
  // The creation mode passed through the umask; a replaced file kept its old one.
  if (::fchmod(out.get(), mode) != 0) return last_error();
  return out.close();
}

}  // namespace

std::error_code copy_regular_file(const std::filesystem::path& from,
                                  const std::filesystem::path& to) {
  return copy_file_at(AT_FDCWD, from.c_str(), to);
}

struct Folder::Listing {
  explicit Listing(DIR* dir) : dir(dir) {}
  ~Listing() { ::closedir(dir); }
  DIR* dir;
  // Opened and listed through one descriptor.
  int fd() const { return ::dirfd(dir); }
};

namespace {

std::unique_ptr<DIR, int (*)(DIR*)> open_folder_at(int at, const char* name,
                                                   std::error_code& error) {
  std::unique_ptr<DIR, int (*)(DIR*)> none(nullptr, ::closedir);
  const int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    error = last_error();
    return none;
  }
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    error = last_error();
    ::close(fd);
    return none;
  }
  error.clear();
  return {dir, ::closedir};
}

}  // namespace

Folder::Folder(std::unique_ptr<Listing> listing) : listing_(std::move(listing)) {}
Folder::Folder(Folder&&) noexcept = default;
Folder& Folder::operator=(Folder&&) noexcept = default;
Folder::~Folder() = default;

Folder Folder::open(const std::filesystem::path& path, std::error_code& error) {
  auto dir = open_folder_at(AT_FDCWD, path.c_str(), error);
  return Folder(dir ? std::make_unique<Listing>(dir.release()) : nullptr);
}

Folder Folder::open_child(const std::string& name, std::error_code& error) const {
  if (!listing_) {
    error = std::make_error_code(std::errc::bad_file_descriptor);
    return Folder(nullptr);
  }
  auto dir = open_folder_at(listing_->fd(), name.c_str(), error);
  return Folder(dir ? std::make_unique<Listing>(dir.release()) : nullptr);
}

std::optional<std::string> Folder::next_name(std::error_code& error) {
  error.clear();
  if (!listing_) {
    error = std::make_error_code(std::errc::bad_file_descriptor);
    return std::nullopt;
  }
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing_->dir);
    if (!entry) {
      if (errno != 0) error = last_error();
      return std::nullopt;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") return std::string(name);
  }
}

EntryKind Folder::child_kind(const std::string& name, std::error_code& error) const {
  error.clear();
  if (!listing_) {
    error = std::make_error_code(std::errc::bad_file_descriptor);
    return EntryKind::File;
  }
  struct stat st {};
  if (::fstatat(listing_->fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    error = last_error();
    return EntryKind::File;
  }
  if (S_ISLNK(st.st_mode)) return EntryKind::Linked;
  if (S_ISDIR(st.st_mode)) return EntryKind::Folder;
  return EntryKind::File;
}

std::error_code Folder::copy_child_file(const std::string& name,
                                        const std::filesystem::path& to) const {
  if (!listing_) return std::make_error_code(std::errc::bad_file_descriptor);
  return copy_file_at(listing_->fd(), name.c_str(), to);
}

}  // namespace fw::os
