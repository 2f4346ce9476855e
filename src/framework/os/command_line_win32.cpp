/*
 * Splits the process's wide command line with CommandLineToArgvW and converts each word to UTF-8.
 */
#include <windows.h>
// After windows.h:
#include <shellapi.h>

#include "framework/os/command_line.hpp"
#include "framework/os/wide.hpp"

namespace fw::os {

std::vector<std::string> own_command_line() {
  int count = 0;
  LPWSTR* words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> args;
  // A failed split gives no arguments at all.
  if (!words) return args;
  for (int i = 0; i < count; ++i) args.push_back(to_utf8(words[i]));
  ::LocalFree(words);
  return args;
}

}  // namespace fw::os
