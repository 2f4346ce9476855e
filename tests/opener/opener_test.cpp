/*
 * Runs the opener probe in a child process against a throwaway home whose only https handler is a
 * shell recorder, then checks which launches that recorder logged. SetUp builds the XDG tree, the
 * recorder script, its desktop entry and the mimeapps default. open forks and execs the probe with
 * an environment that points only at that tree, and captures its exit status and stdout. records
 * and wait_for_records read the recorder's files, polling because a launch can finish after the
 * probe has already returned.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// code is the probe's exit status, or -1 when it did not exit normally (for example, killed by a
// signal); output is everything it wrote to stdout.
struct ProbeRun {
  int code = -1;
  std::string output;
};

// A home whose default https handler is a recorder: every launch leaves a file
// record.<pid> with its argument count on the first line, then each argument
// followed by a NUL byte.
class Opener : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp needs a writable buffer ending in XXXXXX and overwrites those characters in place,
    // so afterwards pattern holds the name of the directory it created.
    std::string pattern = (fs::temp_directory_path() / "opener-home-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    home_ = pattern;
    records_ = home_ / "records";
    fs::create_directories(records_);
    fs::create_directories(home_ / "config");
    fs::create_directories(home_ / "data" / "applications");
    fs::create_directories(home_ / "system-data");
    fs::create_directories(home_ / "system-config");

    fs::path recorder = home_ / "recorder.sh";
    // The recorder writes to a .tmp file and renames it when done, so records() never reads a
    // half-written record. $$ gives each launch its own file name.
    std::ofstream(recorder) << "#!/bin/sh\n"
                            << "out='" << records_.string() << "/record.'$$\n"
                            << "{ printf '%s\\n' \"$#\"; for a in \"$@\"; do printf '%s\\0' \"$a\";"
                            << " done; } > \"$out.tmp\" && mv \"$out.tmp\" \"$out\"\n";
    // Owner-only permissions that include execute; without the execute bit the desktop entry's
    // Exec line could not start the script.
    fs::permissions(recorder, fs::perms(0700));
    // Exec passes %u, a single address, so a correct launch records exactly one argument.
    std::ofstream(home_ / "data" / "applications" / "kp-recorder.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << recorder.string()
        << " %u\nMimeType=x-scheme-handler/https;\nNoDisplay=true\n";
    // Placing the default in XDG_CONFIG_HOME/mimeapps.list makes the recorder the https handler
    // for the probe.
    std::ofstream(home_ / "config" / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=kp-recorder.desktop\n";
  }

  void TearDown() override {
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  ProbeRun open(const std::vector<std::string>& args) {
    // This list replaces the parent's environment entirely. PATH is kept so the recorder's
    // /bin/sh, printf and mv still resolve.
    std::vector<std::string> env{
        "HOME=" + home_.string(),
        "XDG_CONFIG_HOME=" + (home_ / "config").string(),
        "XDG_DATA_HOME=" + (home_ / "data").string(),
        // Keep the machine's own handlers out of sight.
        "XDG_DATA_DIRS=" + (home_ / "system-data").string(),
        "XDG_CONFIG_DIRS=" + (home_ / "system-config").string(),
        "PATH=/usr/bin:/bin",
    };
    fs::path output = home_ / "probe-output";
    // execve does no PATH search, so OPENER_PROBE must be a path to the probe binary.
    std::vector<std::string> argv_text{OPENER_PROBE};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    // argv and envp point into argv_text and env, so those strings must stay alive and unchanged
    // until execve.
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = ::fork();
    if (pid == 0) {
      // This runs in the child. Exit codes 126 and 127 mark a failed redirect or exec and are
      // distinct from the probe's own 0, 1 and 2. _exit skips the duplicated parent's exit
      // handlers.
      if (!std::freopen(output.c_str(), "w", stdout)) ::_exit(126);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ProbeRun run;
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // The output file is read only after waitpid, so the child has finished writing it.
    std::ifstream in(output);
    run.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return run;
  }

  // The argument lists of every finished recorder launch.
  std::vector<std::vector<std::string>> records() const {
    std::vector<std::vector<std::string>> all;
    for (const auto& entry : fs::directory_iterator(records_)) {
      // Skips records the recorder is still writing.
      if (entry.path().extension() == ".tmp") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::string count;
      // The first line is the shell's $#. The EXPECT below compares it with the number of
      // NUL-terminated arguments, which catches an address that was split or merged.
      std::getline(in, count);
      std::vector<std::string> args;
      for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
      EXPECT_EQ(std::to_string(args.size()), count);
      all.push_back(args);
    }
    return all;
  }

  std::vector<std::vector<std::string>> wait_for_records(std::size_t n) const {
    // Gives up after 15 s and returns whatever is there, so callers must still assert the count.
    auto deadline = std::chrono::steady_clock::now() + 15s;
    auto got = records();
    while (got.size() < n && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
      got = records();
    }
    return got;
  }

  fs::path home_, records_;
};

// Each case expects exit 0 and exactly one launch whose only argument is the address, byte for
// byte. The second address holds $(...), backticks, a pipe and an ampersand that would create the
// marker if any shell parsed it. The third holds quotes, a backslash and a glob. The fourth opens
// from a worker thread.
TEST_F(Opener, DefaultHandlerReceivesTheAddressAsOneArgument) {
  fs::path marker = home_ / "marker";
  struct Case {
    std::string address;
    std::vector<std::string> options;
  };
  const std::vector<Case> cases{
      {"https://example.com/x?a=b", {"--input"}},
      {"https://example.com/$(touch " + marker.string() + ");`touch " + marker.string() +
           "`|touch " + marker.string() + "&",
       {"--input"}},
      {"https://example.com/it's \"quoted\"; a\\b *", {"--input"}},
      {"https://example.com/from-a-worker-thread", {"--input", "--thread"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    // Clears the previous case's records so that each case sees only its own launch.
    for (const auto& entry : fs::directory_iterator(records_)) fs::remove(entry.path());
    std::vector<std::string> args{c.address};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ProbeRun run = open(args);
    EXPECT_EQ(run.code, 0) << run.output;
    auto got = wait_for_records(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], std::vector<std::string>{c.address});
  }
  // Give a stray shell every chance to have run the marker command.
  std::this_thread::sleep_for(100ms);
  // The marker's absence shows that no shell ran the address's commands.
  EXPECT_FALSE(fs::exists(marker));
}

// Each case must exit 1 with stdout starting "error: ". The cases are: naming another program with
// --with, an unknown scheme, an empty address, and a call with no user input. rfind(..., 0) == 0
// is a prefix test.
TEST_F(Opener, FailuresAreValuesAndStartNothing) {
  const std::vector<std::vector<std::string>> cases{
      {"https://example.com/", "--input", "--with", "/bin/sh"},
      {"kp-no-such-scheme://example.com/", "--input"},
      {"", "--input"},
      // Asked for by nobody but the page.
      {"https://example.com/no-input"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0]);
    ProbeRun run = open(args);
    EXPECT_EQ(run.code, 1) << run.output;
    EXPECT_EQ(run.output.rfind("error: ", 0), 0u) << run.output;
  }
  // A launch could land after the probe exits, so the test waits before checking that none
  // happened.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(records().empty());
}

TEST_F(Opener, OneAddressPerInputOfTheUser) {
  // One input with --twice: the first open prints "ok" and the second must fail. After the first
  // record appears, the extra wait gives a wrongly allowed second launch time to show up.
  ProbeRun run = open({"https://example.com/asked-twice", "--input", "--twice"});
  EXPECT_EQ(run.code, 1) << run.output;
  EXPECT_EQ(run.output.rfind("ok\nerror: ", 0), 0u) << run.output;
  auto got = wait_for_records(1);
  std::this_thread::sleep_for(300ms);
  got = records();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], std::vector<std::string>{"https://example.com/asked-twice"});
}

}  // namespace
