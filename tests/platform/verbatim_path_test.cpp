#include "framework/os/verbatim_path.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using fw::os::verbatim_path;

// The current folders a test process would have.
std::wstring qualify(std::wstring_view start) {
  if (start == L".") return L"C:\\work\\here";
  if (start == L"D:") return L"D:\\on d";
  if (start == L"\\") return L"C:\\";
  if (start == L"S:") return L"\\\\server\\share\\cwd";
  return {};
}

std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

TEST(VerbatimPath, NamesAreKeptAsWrittenAndOnlyDotsAreResolved) {
  const std::wstring long_name(300, L'x');
  const struct {
    std::wstring path;
    std::optional<std::wstring> expected;
  } cases[] = {
      {L"C:\\data\\settings.json", L"\\\\?\\C:\\data\\settings.json"},
      {L"c:/data/a b/c", L"\\\\?\\c:\\data\\a b\\c"},
      {L"C:\\data\\\\x\\", L"\\\\?\\C:\\data\\x"},
      // What the Win32 rules would rewrite stays as it is.
      {L"C:\\data\\nul", L"\\\\?\\C:\\data\\nul"},
      {L"C:\\data\\con\\aux.txt", L"\\\\?\\C:\\data\\con\\aux.txt"},
      {L"C:\\data\\name.", L"\\\\?\\C:\\data\\name."},
      {L"C:\\data\\space ", L"\\\\?\\C:\\data\\space "},
      {L"C:\\data\\...\\x", L"\\\\?\\C:\\data\\...\\x"},
      {L"C:\\data\\" + long_name, L"\\\\?\\C:\\data\\" + long_name},
      // Only the components "." and ".." are taken as steps.
      {L"C:\\data\\.\\a\\..\\b", L"\\\\?\\C:\\data\\b"},
      {L"C:\\..\\..\\a", L"\\\\?\\C:\\a"},
      {L"C:\\", L"\\\\?\\C:\\"},
      {L"C:\\a\\..", L"\\\\?\\C:\\"},
      // Shares.
      {L"\\\\server\\share\\dir\\con", L"\\\\?\\UNC\\server\\share\\dir\\con"},
      {L"//server/share/x", L"\\\\?\\UNC\\server\\share\\x"},
      {L"\\\\server\\share\\..\\x", L"\\\\?\\UNC\\server\\share\\x"},
      {L"\\\\server\\share", L"\\\\?\\UNC\\server\\share\\"},
      {L"\\\\server", std::nullopt},
      // Already verbatim: nothing is resolved, since ".." may be a name there.
      {L"\\\\?\\C:\\a\\..\\name.", L"\\\\?\\C:\\a\\..\\name."},
      {L"\\\\?\\UNC\\server\\share\\x", L"\\\\?\\UNC\\server\\share\\x"},
      {L"\\??\\C:\\x", L"\\\\?\\C:\\x"},
      // Devices are the system's business.
      {L"\\\\.\\pipe\\name", std::nullopt},
      // A relative start is qualified; the names after it are not.
      {L"data\\nul", L"\\\\?\\C:\\work\\here\\data\\nul"},
      {L"..\\up.", L"\\\\?\\C:\\work\\up."},
      {L"D:rel\\x ", L"\\\\?\\D:\\on d\\rel\\x "},
      {L"\\rooted\\x", L"\\\\?\\C:\\rooted\\x"},
      {L"S:x", L"\\\\?\\UNC\\server\\share\\cwd\\x"},
      {L"Q:x", std::nullopt},
      {L"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(narrow(c.path));
    const auto got = verbatim_path(c.path, qualify);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << (got ? narrow(*got) : "nothing");
    if (got) {
      EXPECT_EQ(narrow(*got), narrow(*c.expected));
    }
  }
}

}  // namespace
