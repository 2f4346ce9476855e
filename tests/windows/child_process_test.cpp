/*
 * Checks how spawn_piped starts a child program on Windows, using the child test program, which
 * prints one JSON report line on standard output and then reads its input to the end. Each test
 * spawns it, closes or writes to stdin_pipe, reads stdout_pipe through read_some, and waits on the
 * process handle. Environment variables the child reads are set just before a spawn and cleared
 * just after it, so the child started in between sees them and later children do not. The last
 * test checks the error for a program that does not exist.
 */
#include "framework/os/child_process.hpp"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "hard_arguments.hpp"
#include "wine.hpp"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// KP_WINDOWS_CHILD is a macro holding the child program's file name; it lies beside the test
// executable.
fs::path child_program() { return wintest::own_folder() / KP_WINDOWS_CHILD; }

// Everything until the end of the output (the child closes its end or exits).
std::string read_to_end(fw::os::Handle& pipe) {
  std::string out;
  char buffer[4096];
  for (;;) {
    auto got = fw::os::read_some(pipe.get(), buffer);
    // A failed read marks the test failed but still returns what came so far, so the caller's
    // checks run on that part.
    if (!got) {
      ADD_FAILURE() << got.error().message;
      return out;
    }
    // Zero bytes from read_some is the end of the output.
    if (*got == 0) return out;
    out.append(buffer, *got);
  }
}

// Reads one byte at a time so nothing past the newline is taken. A read error or the end also
// stops it, returning what it has, which then fails to parse.
std::string first_line(fw::os::Handle& pipe) {
  std::string out;
  char c;
  for (;;) {
    auto got = fw::os::read_some(pipe.get(), std::span(&c, 1));
    if (!got || *got == 0 || c == '\n') return out;
    out.push_back(c);
  }
}

void wait_for_exit(const fw::os::ChildProcess& child) {
  // Twenty seconds; a timeout fails the test instead of hanging it.
  ASSERT_EQ(::WaitForSingleObject(child.process.get(), 20000), WAIT_OBJECT_0);
}

TEST(WindowsChildProcess, TheChildsCRuntimeGetsExactlyTheArguments) {
  // c.line is printed with a failing case.
  for (const auto& c : quoting_cases) {
    auto child = fw::os::spawn_piped({child_program(), c.args});
    ASSERT_TRUE(child) << child.error().message;
    child->stdin_pipe.reset();  // it reads to the end, then exits
    auto report = json::parse(first_line(*child->stdout_pipe));
    EXPECT_EQ(report["args"].get<std::vector<std::string>>(), c.args) << c.line;
    wait_for_exit(*child);
  }
}

TEST(WindowsChildProcess, OnlyThePipesAndNulReachTheChildWithNoConsole) {
  // The event is made inheritable, so only the spawner's choice of handles keeps it from the
  // child.
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  fw::os::Handle decoy(::CreateEventW(&inheritable, TRUE, FALSE, nullptr));
  ASSERT_TRUE(decoy);
  char value[32];
  // Written as hex, which the child parses back with strtoull in base 16 and probes with
  // GetHandleInformation.
  std::snprintf(value, sizeof value, "%llx",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(decoy.get())));
  ::SetEnvironmentVariableA("KP_DECOY", value);
  auto child = fw::os::spawn_piped({child_program(), {"--data", "C:\\some folder"}});
  ::SetEnvironmentVariableA("KP_DECOY", nullptr);
  ASSERT_TRUE(child) << child.error().message;
  ASSERT_TRUE(child->stdin_pipe && child->stdout_pipe);
  EXPECT_GT(child->pid, 0);
  child->stdin_pipe.reset();
  auto report = json::parse(first_line(*child->stdout_pipe));
  EXPECT_EQ(report["decoy_inherited"], false) << report;
  // With no console, the child's standard error must still take its one-byte write.
  EXPECT_EQ(report["console"], false) << report;
  EXPECT_EQ(report["stderr_char_device"], true) << report;  // NUL
  EXPECT_EQ(report["stderr_writable"], true) << report;
  EXPECT_EQ(report["args"], json({"--data", "C:\\some folder"}));
  wait_for_exit(*child);
}

TEST(WindowsChildProcess, StopThenCloseEndsTheChildsInputAndItsExitEndsOurs) {
  auto dir = wintest::make_temp_dir("kp-child");
  // The child writes everything it read to this file, so the test sees exactly what reached its
  // input.
  auto record = dir / "stdin.bin";
  ::SetEnvironmentVariableW(L"KP_CHILD_RECORD", record.c_str());
  auto child = fw::os::spawn_piped({child_program(), {}});
  ::SetEnvironmentVariableW(L"KP_CHILD_RECORD", nullptr);
  ASSERT_TRUE(child) << child.error().message;
  // Five bytes, leaving out the literal's terminating zero.
  ASSERT_TRUE(fw::os::write_all(child->stdin_pipe->get(), std::span("stop\n", 5)));
  // Closing our write end is what ends the child's read loop.
  child->stdin_pipe.reset();
  // Its exit closes its end: a broken pipe, read as the end of the output.
  std::string rest = read_to_end(*child->stdout_pipe);
  // Spawned with no arguments, the report holds an empty args array.
  EXPECT_NE(rest.find("\"args\":[]"), std::string::npos) << rest;
  wait_for_exit(*child);
  std::ifstream in(record, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "stop\n");
  // Closed before the folder is removed, which an open file in it could block.
  in.close();
  fs::remove_all(dir);
}

TEST(WindowsChildProcess, WritingToAChildThatHasGoneFails) {
  ::SetEnvironmentVariableA("KP_CHILD_QUIT", "1");
  auto child = fw::os::spawn_piped({child_program(), {}});
  ::SetEnvironmentVariableA("KP_CHILD_QUIT", nullptr);
  ASSERT_TRUE(child) << child.error().message;
  (void)read_to_end(*child->stdout_pipe);
  // Reading to the end and waiting make sure the child is gone before the write.
  wait_for_exit(*child);
  // Our stdin_pipe is still open; only the reader has gone, so write_all must fail.
  EXPECT_FALSE(fw::os::write_all(child->stdin_pipe->get(), std::span("stop\n", 5)));
}

TEST(WindowsChildProcess, AMissingProgramIsAnErrorWithTheSystemsCode) {
  auto child = fw::os::spawn_piped({wintest::own_folder() / "python" / "no-such.exe", {}});
  ASSERT_FALSE(child);
  // Either code is accepted, since which one the system reports can depend on whether the folder
  // exists.
  EXPECT_TRUE(child.error().code == std::error_code(ERROR_FILE_NOT_FOUND, std::system_category()) ||
              child.error().code == std::error_code(ERROR_PATH_NOT_FOUND, std::system_category()))
      << child.error().message;
  // The message names the failing call.
  EXPECT_NE(child.error().message.find("CreateProcessW"), std::string::npos);
}

}  // namespace
