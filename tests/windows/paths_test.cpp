/*
 * Tests PathResolver's folders on Windows. The first test points the registry's roaming AppData
 * value at a temporary folder through RoamingRedirect and checks that app_data_dir joins the
 * identifier to it. After the redirect has put the value back, it checks that the real roaming
 * folder is used again. The second test checks the resource folder and the executable suffix.
 */
#include "framework/paths.hpp"

#include <windows.h>

#include "wine.hpp"

namespace {

const wchar_t* shell_folders =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

// The roaming folder comes from the registry (Wine ignores APPDATA from
// Linux); the test points it elsewhere and puts it back.
class RoamingRedirect {
 public:
  explicit RoamingRedirect(const std::wstring& folder) {
    // In bytes, the buffer's full 32768; RRF_NOEXPAND keeps an expandable value unexpanded, so it
    // can be written back as it was.
    DWORD size = sizeof old_;
    had_ = ::RegGetValueW(HKEY_CURRENT_USER, shell_folders, L"AppData",
                          RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, old_,
                          &size) == ERROR_SUCCESS;
    set(folder);
  }
  ~RoamingRedirect() {
    // Written back only when a value was read at the start.
    if (had_) set(old_);
  }

 private:
  // The size counts the terminating zero, in bytes.
  static void set(const std::wstring& value) {
    ::RegSetKeyValueW(HKEY_CURRENT_USER, shell_folders, L"AppData", REG_EXPAND_SZ, value.c_str(),
                      static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  }
  bool had_ = false;
  wchar_t old_[32768 / sizeof(wchar_t)] = {};
};

TEST(WindowsPaths, AppDataIsTheRoamingKnownFolderJoinedWithTheIdentifier) {
  auto dir = wintest::make_temp_dir("kp-roaming");
  {
    RoamingRedirect redirect(dir.native());
    auto data = fw::PathResolver("com.ketra.ketra-palvo").app_data_dir();
    ASSERT_TRUE(data) << data.error().message;
    EXPECT_EQ(*data, dir / "com.ketra.ketra-palvo");
  }
  auto data = fw::PathResolver("com.ketra.ketra-palvo").app_data_dir();
  ASSERT_TRUE(data);
  EXPECT_NE(data->native().find(L"AppData\\Roaming"), std::wstring::npos) << data->native();
  std::filesystem::remove_all(dir);
}

TEST(WindowsPaths, ResourcesAreTheExecutablesFolderAndTheBackendEndsInExe) {
  auto resources = fw::PathResolver("x").resource_dir();
  ASSERT_TRUE(resources) << resources.error().message;
  // The resource folder is the test executable's own folder.
  EXPECT_TRUE(std::filesystem::exists(*resources / "windows_tests.exe")) << resources->string();
  EXPECT_STREQ(fw::executable_suffix, ".exe");
}

}  // namespace
