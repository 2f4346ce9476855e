/*
 * Owns file descriptors for Handle and moves bytes with read and write, retrying calls cut short
 * by a signal and reporting errno otherwise.
 */
#include <unistd.h>

#include <cerrno>

#include "framework/os/handle.hpp"
#include "framework/os/system_error.hpp"

namespace fw::os {

std::error_code last_error_code() { return {errno, std::generic_category()}; }

// Any negative descriptor, as a failed open returns, is stored as -1.
Handle::Handle(NativeHandle handle) : handle_(handle < 0 ? invalid : handle) {}

void Handle::reset(NativeHandle handle) {
  // No retry on EINTR: on Linux the descriptor is gone either way.
  if (handle_ != invalid) ::close(handle_);
  handle_ = handle < 0 ? invalid : handle;
}

Result<void> Handle::close() {
  NativeHandle handle = release();
  // Releasing first means the descriptor is never closed twice; an empty Handle closes as success.
  if (handle == invalid || ::close(handle) == 0) return {};
  return last_error("close");
}

Result<void> write_all(NativeHandle handle, std::span<const char> bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(handle, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return last_error("write");
    }
    // A short write moves past the bytes taken and writes the rest.
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

Result<std::size_t> read_some(NativeHandle handle, std::span<char> buffer) {
  for (;;) {
    ssize_t got = ::read(handle, buffer.data(), buffer.size());
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return last_error("read");
  }
}

}  // namespace fw::os
