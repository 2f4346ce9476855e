// The one way a failed system call becomes an Error: the system's own text,
// after what was being done, with the code kept beside it.
#pragma once

#include <string_view>
#include <system_error>

#include "framework/result.hpp"

namespace fw::os {

// "<what>: <the system's text>", or the text alone when `what` is empty.
Error system_error(std::error_code code, std::string_view what = {});

// The calling thread's last error: errno, or GetLastError() on Windows.
std::error_code last_error_code();
inline Error last_error(std::string_view what = {}) {
  return system_error(last_error_code(), what);
}

// A code that a call returned instead of setting errno (posix_spawn, pthreads).
inline Error errno_error(int code, std::string_view what = {}) {
  return system_error(std::error_code(code, std::generic_category()), what);
}

}  // namespace fw::os
