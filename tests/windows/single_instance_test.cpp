/*
 * Tests the Windows single-instance guard by starting the si_probe program as separate processes
 * and reading the JSON lines they append to a shared log. A first launch logs a first event and
 * keeps running. A later launch with the same identifier hands its arguments and working folder to
 * the first, which logs a handover, and then exits. The fixture gives each test its own folder and
 * log, names the guard after the running test, and kills every probe it started in TearDown. Other
 * tests open the guard's named pipe directly through pipe_name, or check pipe_name and
 * client_is_user on a pipe they create.
 */
#include "framework/plugins/single_instance.hpp"

#include <windows.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "framework/os/handle.hpp"
#include "wine.hpp"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace detail = fw::plugins::single_instance_detail;

std::vector<json> events(const fs::path& log, const std::string& kind) {
  std::vector<json> out;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    // A line that does not parse, such as one still being written, is skipped instead of throwing.
    auto entry = json::parse(line, nullptr, false);
    if (!entry.is_discarded() && entry["event"] == kind) out.push_back(entry);
  }
  return out;
}

// Polls every 20 ms; false once the deadline passes with done still false, which callers turn into
// a failed assertion.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 15s) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

class WindowsSingleInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = wintest::make_temp_dir("kp-si");
    log_ = dir_ / "probe.log";
  }
  void TearDown() override {
    // A probe keeps running until its lifetime ends, so each one left is killed and waited for
    // before the folder holding the log is removed.
    for (HANDLE p : running_) {
      ::TerminateProcess(p, 9);
      ::WaitForSingleObject(p, 5000);
      ::CloseHandle(p);
    }
    std::error_code ec;
    // ec keeps a folder that cannot be removed from throwing here.
    fs::remove_all(dir_, ec);
  }
  // Starts the probe in `cwd`; its process handle.
  HANDLE launch(const std::wstring& extra, const fs::path& cwd) {
    auto program = (wintest::own_folder() / KP_WINDOWS_SI_PROBE).native();
    // Tests run side by side: each has a guard of its own.
    auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // The probe reads SI_PROBE_ID when it starts, so the variable set here reaches the process
    // started next.
    std::string id = std::string("com.ketra.si-") + test->name();
    ::SetEnvironmentVariableA("SI_PROBE_ID", id.c_str());
    // Both paths are quoted so folders with spaces stay one argument; extra brings its own leading
    // space.
    std::wstring line = L"\"" + program + L"\" \"" + log_.native() + L"\"" + extra;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // Nothing is inherited; cwd becomes the probe's working folder, which the handover reports.
    if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          cwd.c_str(), &startup, &info))
      return nullptr;
    ::CloseHandle(info.hThread);
    // Kept so TearDown can end and close it; callers must not close the returned handle.
    running_.push_back(info.hProcess);
    return info.hProcess;
  }
  static std::optional<DWORD> exit_code(HANDLE process, DWORD timeout_ms) {
    // A zero timeout only checks; nullopt means still running.
    if (::WaitForSingleObject(process, timeout_ms) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    ::GetExitCodeProcess(process, &code);
    return code;
  }
  fs::path dir_, log_;
  std::vector<HANDLE> running_;
};

TEST_F(WindowsSingleInstance, ALaterLaunchHandsOverItsArgumentsAndFolderAndExitsZero) {
  HANDLE first = launch(L"", dir_);
  ASSERT_TRUE(first);
  // The second launch must come only after the first is ready.
  ASSERT_TRUE(wait_until([&] { return !events(log_, "first").empty(); }));
  auto elsewhere = dir_ / "some folder";
  fs::create_directories(elsewhere);
  HANDLE second = launch(L" \"a file.txt\" --flag", elsewhere);
  ASSERT_TRUE(second);
  EXPECT_EQ(exit_code(second, 15000), 0u);
  ASSERT_TRUE(wait_until([&] { return !events(log_, "handover").empty(); }));
  auto handover = events(log_, "handover").front();
  auto args = handover["args"].get<std::vector<std::string>>();
  // Four: the probe's program and log path, then the two given in extra.
  ASSERT_EQ(args.size(), 4u);
  EXPECT_EQ(args[2], "a file.txt");
  EXPECT_EQ(args[3], "--flag");
  // equivalent compares the folders on disk, so path spelling does not matter.
  EXPECT_TRUE(fs::equivalent(fs::path(handover["cwd"].get<std::string>()), elsewhere));
  EXPECT_EQ(handover["main_thread"], true);
  // The second launch never became an instance.
  EXPECT_EQ(events(log_, "first").size(), 1u);
  EXPECT_EQ(exit_code(first, 0), std::nullopt);  // the first one still runs
}

TEST_F(WindowsSingleInstance, AMalformedOrOversizedMessageIsDroppedAndTheNextLaunchStillWorks) {
  ASSERT_TRUE(launch(L"", dir_));
  ASSERT_TRUE(wait_until([&] { return !events(log_, "first").empty(); }));
  // Built from the same identifier launch gave the probe.
  auto name = detail::pipe_name(std::string("com.ketra.si-") +
                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
  ASSERT_TRUE(name);
  // Two byte strings the guard must not accept.
  for (std::string message : {std::string("\0\0\0\x05{bad}", 9), std::string("\x7f\0\0\0", 4)}) {
    fw::os::Handle pipe(::CreateFileW(name->c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(pipe) << ::GetLastError();
    ASSERT_TRUE(fw::os::write_all(pipe.get(), message));
    char reply = 0;
    auto got = fw::os::read_some(pipe.get(), std::span(&reply, 1));
    // No reply byte is sent for a message not taken; a read error or the end both pass.
    EXPECT_TRUE(!got || *got == 0) << "an acknowledgement for a message that was not taken";
  }
  HANDLE later = launch(L" again", dir_);
  EXPECT_EQ(exit_code(later, 15000), 0u);
  // Exactly one handover: neither bad message was logged as one.
  ASSERT_TRUE(wait_until([&] { return events(log_, "handover").size() == 1; }));
  EXPECT_EQ(events(log_, "handover").front()["args"].back(), "again");
}

// Between two hand-overs the running instance must still be found: a launch
// that found no pipe at all would open a second window.
TEST_F(WindowsSingleInstance, ThePipeIsThereBetweenOneClientAndTheNext) {
  ASSERT_TRUE(launch(L"", dir_));
  ASSERT_TRUE(wait_until([&] { return !events(log_, "first").empty(); }));
  auto name = detail::pipe_name(std::string("com.ketra.si-") +
                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
  ASSERT_TRUE(name);
  // Forty clients in a row; each may find the pipe busy with the last one, but never absent.
  for (int i = 0; i < 40; ++i) {
    fw::os::Handle pipe;
    for (int tries = 0; !pipe && tries < 100; ++tries) {
      pipe.reset(::CreateFileW(name->c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, 0, nullptr));
      if (pipe) break;
      DWORD error = ::GetLastError();
      // Busy is the only failure allowed; any other error, such as the pipe not being found, fails
      // the test.
      ASSERT_EQ(error, static_cast<DWORD>(ERROR_PIPE_BUSY)) << "client " << i;
      ::WaitNamedPipeW(name->c_str(), 100);
    }
    ASSERT_TRUE(pipe) << "client " << i;
    // The same bytes the previous test sends, which the guard drops before it serves the next
    // client.
    ASSERT_TRUE(fw::os::write_all(pipe.get(), std::string("\x7f\0\0\0", 4)));
  }
}

TEST(WindowsSingleInstanceUser, AClientOfThisUserIsRecognised) {
  auto name = detail::pipe_name("com.ketra.si-user-test");
  ASSERT_TRUE(name) << name.error().message;
  // The identifier followed by the user's SID, which begins with S-1-.
  EXPECT_NE(name->find(L"\\\\.\\pipe\\com.ketra.si-user-test-S-1-"), std::wstring::npos);
  // The test makes the server end itself, so client_is_user is checked on a client opened by this
  // same user.
  fw::os::Handle server(::CreateNamedPipeW(name->c_str(), PIPE_ACCESS_DUPLEX,
                                           PIPE_TYPE_BYTE | PIPE_REJECT_REMOTE_CLIENTS, 1, 512, 512,
                                           0, nullptr));
  ASSERT_TRUE(server);
  fw::os::Handle client(::CreateFileW(name->c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(client);
  EXPECT_TRUE(detail::client_is_user(server.get()));
  // A backslash in the identifier makes pipe_name fail.
  EXPECT_FALSE(detail::pipe_name("bad\\name"));
}

}  // namespace
