// What the tests need to know about running under Wine, and small helpers.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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

// The Unix path that Wine gives `path`; nothing on Windows itself.
std::optional<std::string> unix_path(const std::filesystem::path& path);

// What a shell script run on Wine's Unix side printed (standard output and
// error together) and its exit status; -1 if it could not be run or did not
// finish within `timeout_ms`. Only under Wine. No argument may hold a '"'.
struct UnixRun {
  int status = -1;
  std::string output;
};
UnixRun run_unix_script(const std::string& script, const std::vector<std::string>& args,
                        unsigned timeout_ms = 60000);

}  // namespace wintest
