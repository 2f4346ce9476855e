/*
 * Runs every case in quoting_cases through fw::os::windows_command_line, which joins a program
 * path and its arguments into one Windows command line. The first test compares text on any
 * platform: the program, which holds a space, must come out quoted and be followed by the case's
 * expected line. On Windows, the second test parses that line back with CommandLineToArgvW and
 * requires the program and each argument to come back unchanged.
 */
#include "framework/os/command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hard_arguments.hpp"

#ifdef _WIN32
#include <windows.h>
// After windows.h:
#include <shellapi.h>

#include "framework/os/wide.hpp"
#endif

namespace {

using Case = QuotingCase;
const auto& cases = quoting_cases;

TEST(WindowsCommandLine, QuotesEachArgumentByTheWindowsRules) {
  for (const auto& c : cases) {
    auto line =
        fw::os::windows_command_line("C:\\Program Files\\Palvo\\python\\ketra-palvo.exe", c.args);
    EXPECT_EQ(line, std::string("\"C:\\Program Files\\Palvo\\python\\ketra-palvo.exe\" ") + c.line);
  }
}

#ifdef _WIN32
TEST(WindowsCommandLine, CommandLineToArgvWGivesTheArgumentsBack) {
  for (const auto& c : cases) {
    const std::string program = "C:\\Program Files\\Palvo\\python\\ketra-palvo.exe";
    // The line is converted to a wide string for the API, and each returned word is converted back
    // to UTF-8 before comparing.
    auto line = fw::os::to_wide(fw::os::windows_command_line(program, c.args));
    int count = 0;
    LPWSTR* words = ::CommandLineToArgvW(line.c_str(), &count);
    ASSERT_NE(words, nullptr);
    std::vector<std::string> got;
    for (int i = 0; i < count; ++i) got.push_back(fw::os::to_utf8(words[i]));
    ::LocalFree(words);
    std::vector<std::string> expected{program};
    expected.insert(expected.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(got, expected) << c.line;
  }
}
#endif

}  // namespace
