/*
 * Tests the system opener's open_url on Windows. The first test needs Wine: it registers a
 * recording program as Wine's browser, opens an address, and polls the recorder's file until the
 * address appears. The second checks inputs that open_url refuses.
 */
#include <windows.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "framework/plugins/opener_plugin.hpp"
#include "wine.hpp"

namespace {

using namespace std::chrono_literals;

// Wine's browser list, read from its registry (BROWSER is ignored).
void use_recorder() {
  // Written with its terminating zero, hence size plus one.
  std::string program = KP_RECORD_URL;
  ::RegSetKeyValueA(HKEY_CURRENT_USER, "Software\\Wine\\WineBrowser", "Browsers", REG_SZ,
                    program.c_str(), static_cast<DWORD>(program.size() + 1));
}

// The recorder's file, as Wine's Z: drive shows the Linux path.
std::filesystem::path opened_file() { return std::filesystem::path("Z:" KP_OPENED); }

std::string wait_for_opened(const std::string& expected) {
  std::string all;
  // Up to 300 polls of 50 ms, fifteen seconds; it then returns whatever the file holds, so a
  // timeout shows as a mismatch.
  for (int i = 0; i < 300; ++i) {
    std::ifstream in(opened_file());
    all.assign(std::istreambuf_iterator<char>(in), {});
    if (all.find(expected) != std::string::npos) break;
    std::this_thread::sleep_for(50ms);
  }
  return all;
}

TEST(WindowsOpener, AnHttpsAddressReachesTheDefaultHandlerAsOneValue) {
  if (!wintest::wine_version())
    GTEST_SKIP() << "catching the opened address needs Wine's browser list";
  use_recorder();
  std::error_code ec;
  // A file left by an earlier run is removed; the error code keeps a missing file from throwing.
  std::filesystem::remove(opened_file(), ec);
  auto opener = fw::plugins::system_opener();
  // Escapes, query separators and the fragment must all arrive unchanged.
  const std::string address = "https://example.com/a%20b?q=1&r=%22x%22&s=%26#frag";
  auto opened = opener->open_url(address);
  ASSERT_TRUE(opened) << opened.error().message;
  std::string recorded = wait_for_opened(address);
  EXPECT_EQ(recorded, address + "\n");
}

TEST(WindowsOpener, ANamedProgramAnEmptyAddressAndANulAreRefused) {
  auto opener = fw::plugins::system_opener();
  EXPECT_FALSE(opener->open_url("https://example.com/", std::string("C:\\Windows\\notepad.exe")));
  EXPECT_FALSE(opener->open_url(""));
  // Twenty-one bytes: the twenty-character address and the zero after it; the x is left out.
  EXPECT_FALSE(opener->open_url(std::string("https://example.com/\0x", 21)));
}

}  // namespace
