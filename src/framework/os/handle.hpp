// An owned descriptor (a HANDLE on Windows) and the reads and writes through it.
#pragma once

#include <cstddef>
#include <span>

#include "framework/result.hpp"

namespace fw::os {

#ifdef _WIN32
using NativeHandle = void*;  // HANDLE
#else
using NativeHandle = int;
#endif

// Closes on destruction. Holds nothing when empty.
class Handle {
 public:
  Handle() = default;
  explicit Handle(NativeHandle handle);
  Handle(Handle&& other) noexcept : handle_(other.release()) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }

  NativeHandle get() const { return handle_; }
  explicit operator bool() const { return handle_ != invalid; }
  NativeHandle release() {
    NativeHandle handle = handle_;
    handle_ = invalid;
    return handle;
  }
  void reset(NativeHandle handle = invalid);
  // Closing reports the last write errors of some file systems; this keeps them.
  Result<void> close();

#ifdef _WIN32
  static inline NativeHandle const invalid = reinterpret_cast<NativeHandle>(-1);
#else
  static constexpr NativeHandle invalid = -1;
#endif

 private:
  NativeHandle handle_ = invalid;
};

// Writes every byte unless an error stops it (an interrupted call is retried).
Result<void> write_all(NativeHandle handle, std::span<const char> bytes);

// Up to `buffer.size()` bytes; 0 once the other end has closed or a file has
// no more (on Windows a broken pipe is that end, and an empty write to a pipe
// is not). An interrupted call is retried.
Result<std::size_t> read_some(NativeHandle handle, std::span<char> buffer);

}  // namespace fw::os
