// The backend's life with real child processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "backend_fixture.hpp"
#include "fakes.hpp"
#include "main/backend_process.hpp"
#include "main/line_protocol.hpp"
#include "main/page_notices.hpp"

namespace {

using namespace shell_test;
namespace fs = std::filesystem;

// Passed to the backend through KP_LIFECYCLE_MARK. The test backend writes the value unchanged to
// its env file, so the spaces, the equals sign and the bytes above 0x7F must come back byte for
// byte.
constexpr const char* mark = "mark with spaces = and \xC3\xA9";
// The exact line the shell is expected to write to the backend's input after a ready line and
// after each check_update line. Several tests compare recorded input as whole copies of it,
// followed by stop.
const std::string status_line =
    "{\"configured\":false,\"status\":\"Unsigned preview: signed updates are not configured "
    "yet.\"}\n";

class Lifecycle : public BackendFixture {
 protected:
  Lifecycle() : BackendFixture("kp-lifecycle", "data folder with spaces") {}

  // Starts the backend with `wait` as the watchdog's delay and copies the child's pid under the
  // backend's mutex. When no child was stored, pid_ keeps its earlier value.
  void start(fs::path program = KP_TEST_BACKEND, std::chrono::nanoseconds wait = 10s) {
    shell::start_backend(app_, window_, data_, program, origin_, wait);
    auto& backend = app_.state<shell::Backend>();
    std::lock_guard lock(backend.mutex);
    if (backend.child) pid_ = backend.child->pid;
  }

  bool stored() {
    auto& backend = app_.state<shell::Backend>();
    std::lock_guard lock(backend.mutex);
    return backend.child.has_value();
  }

  // The exit code, once the child has ended.
  int wait_for_exit() {
    EXPECT_GT(pid_, 0);
    int status = 0;
    // Polls with WNOHANG, so a backend that never ends fails the test instead of hanging it. A
    // successful waitpid reaps the child, and reaped_ records that.
    bool ended = eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; });
    EXPECT_TRUE(ended) << "the backend did not end";
    reaped_ = ended;
    // Gives -1 both when the child did not end and when it ended by a signal rather than by exit.
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Counts line feeds only, so a line still being written when the file is read is not counted.
  std::size_t recorded_lines(const std::string& name) {
    auto text = recorded(name);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  }
};

TEST_F(Lifecycle, BackendGetsTheDataFolderOurEnvironmentAndOurFolder) {
  // wait-stdin-eof keeps the backend alive until the shell ends its input. Exit code 0 and an
  // input of exactly stop show that the exit event sent stop and then closed the pipe.
  commands("wait-stdin-eof\n");
  start();
  shell::on_run_event(app_, fw::RunEvent::Exit);
  EXPECT_EQ(wait_for_exit(), 0);
  // The test backend writes each argument followed by a NUL, so this expects --data and the data
  // folder, whose name has spaces, as two whole arguments.
  EXPECT_EQ(recorded("argv"), "--data" + std::string(1, '\0') + data_.string() + '\0');
  EXPECT_EQ(recorded("cwd"), fs::current_path().string());
  EXPECT_EQ(recorded("env"), mark);
  EXPECT_EQ(recorded("stdin"), "stop\n");
}

TEST_F(Lifecycle, NoDescriptorOfTheShellIsInherited) {
  // Opened the careless way, without close-on-exec.
  int stray_file = ::open("/dev/zero", O_RDONLY);
  // Also made without close-on-exec, so both ends would leak into a child unless the shell
  // prevents it.
  int stray_pipe[2];
  ASSERT_EQ(::pipe(stray_pipe), 0);
  commands("wait-stdin-eof\n");
  start();
  ::close(stray_file);
  ::close(stray_pipe[0]);
  ::close(stray_pipe[1]);
  shell::on_run_event(app_, fw::RunEvent::Exit);
  EXPECT_EQ(wait_for_exit(), 0);

  std::istringstream fds(recorded("fds"));
  std::vector<std::pair<int, std::string>> open;
  int number;
  std::string target;
  while (fds >> number >> target) open.emplace_back(number, target);
  // The test backend lists /proc/self/fd before it opens anything. Standard input and output must
  // be pipes and standard error /dev/null; any stray file or pipe end would show up as an extra
  // entry.
  ASSERT_EQ(open.size(), 3u) << recorded("fds");
  std::sort(open.begin(), open.end());
  EXPECT_EQ(open[0].first, 0);
  EXPECT_TRUE(open[0].second.starts_with("pipe:")) << open[0].second;
  EXPECT_EQ(open[1].first, 1);
  EXPECT_TRUE(open[1].second.starts_with("pipe:")) << open[1].second;
  EXPECT_EQ(open[2], std::make_pair(2, std::string("/dev/null")));
}

TEST_F(Lifecycle, BackendStartsWithDefaultSignalsAlthoughWeIgnoreSigpipe) {
  // Ignore SIGPIPE and block SIGUSR1 on this thread, as a shell thread might.
  ASSERT_EQ(::signal(SIGPIPE, SIG_IGN), SIG_IGN);
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  commands("wait-stdin-eof\n");
  // Started while SIGUSR1 is blocked on this thread; the old mask is restored only afterwards.
  start();
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  shell::on_run_event(app_, fw::RunEvent::Exit);
  EXPECT_EQ(wait_for_exit(), 0);
  std::istringstream lines(recorded("signals"));
  std::string blocked_label, ignored_label;
  // Starting at all ones means a label or number the parser fails to read cannot pass as an empty
  // mask.
  unsigned long long blocked_mask = ~0ull, ignored_mask = ~0ull;
  lines >> blocked_label >> std::hex >> blocked_mask >> ignored_label >> ignored_mask;
  ASSERT_EQ(blocked_label, "SigBlk:");
  ASSERT_EQ(ignored_label, "SigIgn:");
  EXPECT_EQ(blocked_mask, 0u);
  // Bit SIGPIPE - 1 of the SigIgn mask stands for SIGPIPE. It must be clear even though this
  // process ignores SIGPIPE.
  EXPECT_EQ(ignored_mask & (1ull << (SIGPIPE - 1)), 0u);
}

TEST_F(Lifecycle, BackendStandardErrorReachesNothingOfOurs) {
  fs::path capture = root_ / "our-stderr";
  int saved = ::dup(2);
  // This process's standard error goes to a file. The backend writes one line to its own standard
  // error, and the file must stay empty.
  int file = ::open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(file, 0);
  ::dup2(file, 2);
  ::close(file);
  commands("err noise from the backend\nwait-stdin-eof\n");
  start();
  shell::on_run_event(app_, fw::RunEvent::Exit);
  int code = wait_for_exit();
  ::dup2(saved, 2);
  ::close(saved);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(fs::file_size(capture), 0u);
}

TEST_F(Lifecycle, UnstartableBackendShowsTheStartFailureAndNothingLater) {
  fs::create_directories(root_ / "python" / "folder");
  std::ofstream(root_ / "python" / "plain") << "#!/bin/sh\nexit 0\n";
  std::ofstream(root_ / "python" / "garbage") << "\x7f"
                                                 "ELF not really";
  fs::permissions(root_ / "python" / "garbage", fs::perms::owner_all);
  // Four programs that cannot run: a missing path, a directory, a script written without execute
  // permission, and an executable file that is not a real program.
  const fs::path programs[] = {root_ / "python" / "ketra-palvo", root_ / "python" / "folder",
                               root_ / "python" / "plain", root_ / "python" / "garbage"};
  for (const auto& program : programs) {
    auto window_fake = std::make_shared<FakeWindow>();
    // Each attempt gets a fresh fake window and a 20 ms watchdog wait. No child record may remain,
    // and the start-failure script must be the only script shown.
    shell::start_backend(app_, fw::Window(window_fake), data_, program, origin_, 20ms);
    EXPECT_FALSE(stored()) << program;
    std::this_thread::sleep_for(100ms);  // five watchdog waits
    EXPECT_EQ(window_fake->scripts(), std::vector<std::string>{shell::start_failure_script})
        << program;
    EXPECT_TRUE(window_fake->hrefs().empty());
  }
}

TEST_F(Lifecycle, SilentBackendGetsTheSlowStartNotice) {
  // The backend writes a line that is not a ready line and then stays quiet, so at 100 ms the
  // watchdog shows the slow-start notice and nothing else.
  commands("out {\"hello\":\"world\"}\nwait-stdin-eof\n");
  start(KP_TEST_BACKEND, 100ms);
  EXPECT_TRUE(fake_->wait_for_script(shell::slow_start_script));
  EXPECT_EQ(fake_->scripts(), std::vector<std::string>{shell::slow_start_script});
  EXPECT_TRUE(fake_->hrefs().empty());
  shell::on_run_event(app_, fw::RunEvent::Exit);
  EXPECT_EQ(wait_for_exit(), 0);
  EXPECT_EQ(recorded("stdin"), "stop\n");
}

TEST_F(Lifecycle, ReadyBackendIsShownAndGetsItsStatusThenStop) {
  commands("out {\"ready\":\"http://127.0.0.1:8765/home\"}\nwait-stdin-eof\n");
  start(KP_TEST_BACKEND, 500ms);
  ASSERT_TRUE(fake_->wait_for_navigations(1));
  EXPECT_EQ(fake_->hrefs(), std::vector<std::string>{"http://127.0.0.1:8765/home"});
  {
    std::lock_guard lock(origin_->mutex);
    // The origin is the announced address without its path.
    EXPECT_EQ(origin_->origin, "http://127.0.0.1:8765");
  }
  // The shell answers the ready line with one status line before any stop.
  EXPECT_TRUE(eventually([&] { return recorded("stdin").size() >= status_line.size(); }));
  std::this_thread::sleep_for(700ms);  // past the watchdog's wait
  EXPECT_TRUE(fake_->scripts().empty()) << "the watchdog spoke although the backend was ready";
  shell::on_run_event(app_, fw::RunEvent::Exit);
  EXPECT_EQ(wait_for_exit(), 0);
  EXPECT_EQ(recorded("stdin"), status_line + "stop\n");
}

TEST_F(Lifecycle, ClosedOutputShowsTheStoppedPageAndStopStillArrives) {
  // Closing standard output shows the stopped page, but the child record and its input pipe stay,
  // so stop still reaches the waiting backend.
  commands("close-stdout\nwait-stdin-eof\n");
  start();
  EXPECT_TRUE(fake_->wait_for_script(shell::stopped_page_script));
  EXPECT_TRUE(stored());
  shell::on_run_event(app_, fw::RunEvent::Exit);
  EXPECT_EQ(wait_for_exit(), 0);
  EXPECT_EQ(recorded("stdin"), "stop\n");
}

TEST_F(Lifecycle, ExitedBackendShowsTheStoppedPageAndStopFailsQuietly) {
  commands("exit 3\n");
  start();
  EXPECT_TRUE(fake_->wait_for_script(shell::stopped_page_script));
  EXPECT_EQ(wait_for_exit(), 3);
  EXPECT_TRUE(stored()) << "the record stays until the exit event";
  shell::on_run_event(app_, fw::RunEvent::Exit);  // EPIPE, ignored
  // The exit event drops the record even though writing stop failed.
  EXPECT_FALSE(stored());
}

TEST_F(Lifecycle, ManyChecksArriveAsWholeLinesAndStopComesLast) {
  // repeat sends all 300 check lines in one write. Each gets its own status line, and stop comes
  // only after the last of them.
  commands("repeat 300 {\"action\":\"check_update\"}\nwait-stdin-eof\n");
  start();
  EXPECT_TRUE(eventually([&] { return recorded_lines("stdin") >= 300; }));
  shell::on_run_event(app_, fw::RunEvent::Exit);
  EXPECT_EQ(wait_for_exit(), 0);
  std::string expected;
  for (int i = 0; i < 300; ++i) expected += status_line;
  EXPECT_EQ(recorded("stdin"), expected + "stop\n");
}

TEST_F(Lifecycle, StopInTheMiddleOfChecksEndsTheInput) {
  commands("repeat 3000 {\"action\":\"check_update\"}\nwait-stdin-eof\n");
  start();
  // Exit is requested after at least 20 answers, while most of the 3000 checks may still be
  // unanswered.
  EXPECT_TRUE(eventually([&] { return recorded_lines("stdin") >= 20; }));
  shell::on_run_event(app_, fw::RunEvent::Exit);
  EXPECT_EQ(wait_for_exit(), 0);
  std::string got = recorded("stdin");
  ASSERT_TRUE(got.ends_with("stop\n"));
  // Strips the five bytes of stop\n. What remains must be whole status lines, so no answer was cut
  // off when stop was sent.
  got.resize(got.size() - 5);
  ASSERT_EQ(got.size() % status_line.size(), 0u);
  for (std::size_t at = 0; at < got.size(); at += status_line.size())
    ASSERT_EQ(got.compare(at, status_line.size(), status_line), 0) << "at byte " << at;
  EXPECT_GE(got.size() / status_line.size(), 20u);
}

TEST_F(Lifecycle, DemoBackendAnnouncesItselfAndEndsOnStop) {
  start(KP_DEMO_BACKEND);
  ASSERT_TRUE(fake_->wait_for_navigations(1));
  std::string href = fake_->hrefs().front();
  ASSERT_TRUE(href.starts_with("http://127.0.0.1:")) << href;
  // The announced address must equal the stored origin plus a slash.
  EXPECT_TRUE(href.ends_with("/")) << href;
  {
    std::lock_guard lock(origin_->mutex);
    EXPECT_EQ(origin_->origin.value_or("") + "/", href);
  }
  // The path main set for this run; the test reads it back as what the demo backend received.
  std::string record = std::getenv("KETRA_DEMO_RECORD");
  auto received = [&] {
    std::ifstream in(record, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  };
  EXPECT_TRUE(eventually([&] { return received() == status_line; })) << received();
  shell::on_run_event(app_, fw::RunEvent::Exit);
  EXPECT_EQ(wait_for_exit(), 0);
  EXPECT_EQ(received(), status_line + "stop\n");
  EXPECT_TRUE(fake_->wait_for_script(shell::stopped_page_script));
  fs::remove(record);
}

}  // namespace

// Ignoring SIGPIPE makes a write of stop to a backend that already exited fail with EPIPE instead
// of ending the test process.
int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  // Set before any thread exists; the backend must see it unchanged.
  ::setenv("KP_LIFECYCLE_MARK", mark, 1);
  // The process id in the name keeps separate test runs from sharing one record file.
  std::string record = "/tmp/kp-lifecycle-demo-" + std::to_string(::getpid()) + ".record";
  ::setenv("KETRA_DEMO_RECORD", record.c_str(), 1);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
