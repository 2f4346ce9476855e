// What the tests need to know about running under Wine, and small helpers.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace wintest {

// Wine's version, or nothing on Windows itself (ntdll's wine_get_version).
const char* wine_version();

// Skips, saying why, when the test runs under Wine: what Wine cannot show is
// never counted as passed.
#define SKIP_UNDER_WINE(reason)                                             \
  do {                                                                      \
    if (const char* wine = ::wintest::wine_version())                       \
      GTEST_SKIP() << "Wine " << wine << " cannot show this: " << (reason); \
  } while (0)

// A new empty folder under the temporary folder; removed by the caller.
std::filesystem::path make_temp_dir(const std::string& stem);

// The folder of the running test executable.
std::filesystem::path own_folder();

// Runs `command_line` and waits for it; its exit code, or -1.
int run_and_wait(const std::wstring& program, std::wstring command_line, unsigned timeout_ms);

}  // namespace wintest
