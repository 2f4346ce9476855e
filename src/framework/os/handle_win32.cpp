#include <windows.h>

#include <algorithm>

#include "framework/os/handle.hpp"
#include "framework/os/system_error.hpp"

namespace fw::os {

std::error_code last_error_code() {
  return {static_cast<int>(::GetLastError()), std::system_category()};
}

// Some calls answer NULL for no handle, others INVALID_HANDLE_VALUE.
Handle::Handle(NativeHandle handle) : handle_(handle == nullptr ? invalid : handle) {}

void Handle::reset(NativeHandle handle) {
  if (handle_ != invalid) ::CloseHandle(handle_);
  handle_ = handle == nullptr ? invalid : handle;
}

Result<void> Handle::close() {
  NativeHandle handle = release();
  if (handle == invalid || ::CloseHandle(handle)) return {};
  return last_error("close");
}

Result<void> write_all(NativeHandle handle, std::span<const char> bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(handle, bytes.data(), chunk, &written, nullptr)) return last_error("write");
    bytes = bytes.subspan(written);
  }
  return {};
}

Result<std::size_t> read_some(NativeHandle handle, std::span<char> buffer) {
  if (buffer.empty()) return std::size_t{0};
  const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
  for (;;) {
    DWORD got = 0;
    if (::ReadFile(handle, buffer.data(), chunk, &got, nullptr)) {
      // Nothing read is the end of a file, but on a pipe only that the writer
      // wrote nothing: its end comes as a broken pipe.
      if (got == 0 && ::GetFileType(handle) == FILE_TYPE_PIPE) continue;
      return std::size_t{got};
    }
    // The writer has closed its end: the end of the output, not a failure.
    if (::GetLastError() == ERROR_BROKEN_PIPE) return std::size_t{0};
    return last_error("read");
  }
}

}  // namespace fw::os
