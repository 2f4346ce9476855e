#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "temp_tree.hpp"

namespace {

namespace fs = std::filesystem;

// Exit code of a child that could not hide /proc from the probe.
constexpr int cannot_hide_proc = 77;

struct Outcome {
  int exit_code = -1;
  std::string out, err;
};

std::string read_all(int fd) {
  std::string all;
  char buffer[4096];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
    all.append(buffer, static_cast<std::size_t>(got));
  return all;
}

// Runs the setup probe with XDG_DATA_HOME set to `data_home`. With
// `hide_proc`, in a mount namespace of its own where /proc is an empty
// folder, so the running executable's path cannot be read.
Outcome run_probe(const std::vector<std::string>& args, const fs::path& data_home, bool hide_proc) {
  std::vector<std::string> env_text = {"XDG_DATA_HOME=" + data_home.string(), "HOME=/nonexistent"};
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::string probe = KP_SETUP_PROBE;
  std::vector<std::string> argv_text = {probe};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) std::abort();
  pid_t pid = ::fork();
  if (pid == 0) {
    // Only system calls between fork and exec: other threads may hold locks.
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    if (hide_proc) {
      if (::unshare(CLONE_NEWNS) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        ::_exit(cannot_hide_proc);
      if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount("none", "/proc", "tmpfs", 0, nullptr) != 0)
        ::_exit(cannot_hide_proc);
    }
    ::execve(argv[0], argv.data(), env.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  Outcome outcome;
  outcome.err = read_all(err[0]);
  outcome.out = read_all(out[0]);
  ::close(out[0]);
  ::close(err[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return outcome;
}

class SetupAppTest : public ::testing::Test {
 protected:
  fs::path data_folder() const { return root_.path() / "com.ketra.ketra-palvo"; }

  updates_test::TempDir root_;
};

// Each failure ends the program with the framework's report and 101, and
// leaves the data folder as far as the steps before it got.
TEST_F(SetupAppTest, EndsTheProgramOnEachFailureWithTheReasonAnd101) {
  enum class Data { Absent, Folder, File };
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool data_path_is_file, hide_proc;
    int exit_code;
    std::string out, err;
    Data data_after;
  };
  const std::string data = data_folder().string();
  const Case cases[] = {
      {"success", {}, false, false, 0, "set up\n", "", Data::Folder},
      {"window",
       {"window-fails"},
       false,
       false,
       101,
       "",
       "Failed to setup app: the window system refused the window\n",
       Data::Absent},
      {"data folder is a file",
       {},
       true,
       false,
       101,
       "",
       "Failed to setup app: " + data + ": " +
           std::make_error_code(std::errc::not_a_directory).message() + "\n",
       Data::File},
      {"resource folder",
       {},
       false,
       true,
       101,
       "",
       "Failed to setup app: unknown path: the executable's folder cannot be resolved\n",
       Data::Folder},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(data_folder());
    if (c.data_path_is_file) std::ofstream(data_folder()) << "not a folder";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers' runtime cannot start without /proc.
    if (c.hide_proc) continue;
#endif
    auto outcome = run_probe(c.args, root_.path(), c.hide_proc);
    if (c.hide_proc && outcome.exit_code == cannot_hide_proc) {
      std::printf("skipped \"%s\": no mount namespace to hide /proc in\n", c.what);
      continue;
    }
    EXPECT_EQ(outcome.exit_code, c.exit_code);
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(fs::is_directory(data_folder()), c.data_after == Data::Folder);
    EXPECT_EQ(fs::is_regular_file(data_folder()), c.data_after == Data::File);
  }
}

}  // namespace
