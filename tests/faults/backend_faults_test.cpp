// The shell's side of the backend's streams when the backend misbehaves:
// huge lines, a flood of output, closed or unread pipes, a crash mid-line.
// Real child processes; the window is a fake, so this needs no display.
#include <gtest/gtest.h>
#include <malloc.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "backend_fixture.hpp"
#include "fakes.hpp"
#include "main/backend_process.hpp"
#include "main/line_protocol.hpp"
#include "main/navigation_policy.hpp"
#include "main/page_notices.hpp"

namespace {

using namespace shell_test;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string status_text = "Unsigned preview: signed updates are not configured yet.";
const std::string status_line =
    "{\"configured\":false,\"status\":\"Unsigned preview: signed updates are not configured "
    "yet.\"}\n";

// A kibibyte figure from /proc/self/status.
long status_kib(const std::string& field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  return -1;
}

// Starts the peak resident size afresh from the current size.
bool reset_peak_memory() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return clear.good() && status_kib("VmHWM") <= status_kib("VmRSS") + 1024;
}

template <class F>
std::chrono::milliseconds time_of(F&& f) {
  auto start = Clock::now();
  f();
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

class BackendFaults : public BackendFixture {
 protected:
  BackendFaults() : BackendFixture("kp-faults", "data") {}

  void touch(const std::string& name) { std::ofstream(data_ / name) << ""; }

  void start() {
    shell::start_backend(app_, window_, data_, KP_FAULT_BACKEND, origin_, 1h);
    auto& backend = app_.state<shell::Backend>();
    std::lock_guard lock(backend.mutex);
    ASSERT_TRUE(backend.child.has_value()) << "the backend did not start";
    pid_ = backend.child->pid;
  }

  bool alive() { return ::waitpid(pid_, nullptr, WNOHANG) == 0; }

  bool wait_for_exit(std::chrono::milliseconds limit = 10s) {
    int status = 0;
    reaped_ = eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, limit);
    return reaped_;
  }

  // The recorded input is whole status lines (or the given lines), then
  // "stop\n", then nothing: no line in pieces, nothing after the stop.
  // Yields the number of lines before the stop.
  std::size_t expect_whole_lines_then_stop(const std::string& got, const std::string& line) {
    EXPECT_TRUE(got.ends_with("stop\n"))
        << "input ends with: " << got.substr(got.size() > 100 ? got.size() - 100 : 0);
    if (!got.ends_with("stop\n")) return 0;
    const std::size_t body = got.size() - 5;
    EXPECT_EQ(body % line.size(), 0u) << "a line in pieces";
    for (std::size_t at = 0; at + line.size() <= body; at += line.size())
      if (got.compare(at, line.size(), line) != 0) {
        ADD_FAILURE() << "unexpected bytes at " << at << ": " << got.substr(at, line.size());
        break;
      }
    return body / line.size();
  }
};

// A huge line is read and dropped like any other, in memory of the order
// of the line's size, released once the line has been read; the next line
// is taken.
struct HugeLine {
  const char* name;
  std::size_t size;                 // bytes of fill
  std::string before, fill, after;  // the line: before, the fill, after
  // Peak growth in line sizes. The line itself takes up to its buffer's
  // doubled capacity. The JSON reader keeps each token's characters for its
  // error messages, whitespace it skips included, and a string token once
  // more for its value, which the parsed object then copies.
  double bound;
  std::vector<std::string> hrefs;
};

void PrintTo(const HugeLine& line, std::ostream* out) { *out << line.name; }

class HugeLineFault : public BackendFaults, public ::testing::WithParamInterface<HugeLine> {};

TEST_P(HugeLineFault, IsReadInBoundedMemoryAndTheNextReadyLineIsTaken) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizers hold freed memory back and shadow every byte, so the
  // process's memory says nothing about the reader's here.
  GTEST_SKIP() << "memory bounds are not measurable under the sanitizers";
#endif
  const HugeLine& c = GetParam();
  commands("big " + std::to_string(c.size) + " " + c.fill + " " + c.before + " " + c.after +
           "\nout {\"ready\":\"http://127.0.0.1:8001/after\"}\nwait-stdin-eof\n");
  ASSERT_TRUE(reset_peak_memory()) << "cannot measure the peak memory here";
  const long before = status_kib("VmRSS");
  start();
  ASSERT_TRUE(fake_->wait_for_navigations(c.hrefs.size(), 30s));
  const long peak = status_kib("VmHWM");
  EXPECT_EQ(fake_->hrefs(), c.hrefs);
  const double growth = double(peak - before) * 1024 / double(c.size);
  RecordProperty("peak_growth_in_line_sizes", std::to_string(growth));
  EXPECT_LT(growth, c.bound) << "peak grew by " << (peak - before) / 1024 << " MiB";
  // The line is released once it has been read.
  EXPECT_TRUE(eventually([&] { return status_kib("VmRSS") - before < 16 * 1024; }, 5s))
      << "still " << (status_kib("VmRSS") - before) / 1024 << " MiB more than before";
  shell::on_run_event(app_, fw::RunEvent::Exit);
  ASSERT_TRUE(wait_for_exit());
  EXPECT_EQ(expect_whole_lines_then_stop(recorded("stdin"), status_line), c.hrefs.size());
}

INSTANTIATE_TEST_SUITE_P(
    Lines, HugeLineFault,
    ::testing::Values(
        HugeLine{
            "NotJson", std::size_t{100} << 20, "-", "x", "-", 1.5, {"http://127.0.0.1:8001/after"}},
        // Trailing JSON whitespace is allowed, so this line counts by itself.
        HugeLine{"ReadyPaddedWithWhitespace",
                 std::size_t{48} << 20,
                 "{\"ready\":\"http://127.0.0.1:8000/padded\"}",
                 "space",
                 "-",
                 3.0,
                 {"http://127.0.0.1:8000/padded", "http://127.0.0.1:8001/after"}},
        HugeLine{"OneHugeJsonString",
                 std::size_t{48} << 20,
                 "{\"pad\":\"",
                 "x",
                 "\"}",
                 4.5,
                 {"http://127.0.0.1:8001/after"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The reader keeps up with a backend that writes as fast as it can, and
// the main thread's work (sends, the navigation hook) is never held up by it.
TEST_F(BackendFaults, FloodOfOutputKeepsTheShellResponsive) {
  commands(
      "flood 2500 5000 {\"noise\":[1,2,3],\"text\":\"............................\"} "
      "{\"action\":\"check_update\"}\n"
      "touch flood-ended\n"
      "out {\"ready\":\"http://127.0.0.1:8123/after-the-flood\"}\n"
      "wait-stdin-eof\n");
  start();
  const auto started = Clock::now();
  std::chrono::milliseconds slowest_send{0}, slowest_hook{0};
  int sends = 0;
  const auto some_address = url::parse("http://127.0.0.1:9999/elsewhere");
  ASSERT_TRUE(some_address);
  while (!fs::exists(data_ / "flood-ended") && Clock::now() - started < 20s) {
    slowest_send = std::max(slowest_send, time_of([&] {
                              shell::send_to_backend(app_, shell::update_status_line(status_text));
                            }));
    slowest_hook =
        std::max(slowest_hook,
                 time_of([&] { (void)shell::allow_navigation(app_, *origin_, *some_address); }));
    ++sends;
    std::this_thread::sleep_for(10ms);
  }
  const auto flood_ended = Clock::now();
  ASSERT_TRUE(fs::exists(data_ / "flood-ended"));
  // Once the flood is over the reader is not far behind.
  ASSERT_TRUE(fake_->wait_for_navigations(1, 10s));
  const auto behind =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - flood_ended);
  EXPECT_EQ(fake_->hrefs(), std::vector<std::string>{"http://127.0.0.1:8123/after-the-flood"});

  long long bytes = 0, lines = 0, checks = 0;
  std::istringstream(recorded("flood")) >> bytes >> lines >> checks;
  RecordProperty("flood_mib", std::to_string(bytes >> 20));
  RecordProperty("reader_behind_ms", std::to_string(behind.count()));
  RecordProperty("slowest_send_ms", std::to_string(slowest_send.count()));
  EXPECT_GT(checks, 0);
  EXPECT_GT(sends, 50);
  // Generous: a send that waited on the reader would wait for seconds.
  EXPECT_LT(slowest_send, 500ms);
  EXPECT_LT(slowest_hook, 500ms);

  // Every check of the flood is answered, then the exit's stop comes last.
  const std::size_t expected = static_cast<std::size_t>(sends + checks + 1);
  EXPECT_TRUE(
      eventually([&] { return recorded("stdin").size() >= expected * status_line.size(); }, 20s));
  shell::on_run_event(app_, fw::RunEvent::Exit);
  ASSERT_TRUE(wait_for_exit());
  EXPECT_EQ(expect_whole_lines_then_stop(recorded("stdin"), status_line), expected);
}

// The exit event arrives while the flood and its checks are still running.
TEST_F(BackendFaults, ExitDuringAFloodIsPromptAndStopComesLast) {
  commands(
      "flood 3000 500 {\"noise\":true} {\"action\":\"check_update\"}\n"
      "wait-stdin-eof\n");
  start();
  ASSERT_TRUE(eventually([&] { return recorded("stdin").size() >= 20 * status_line.size(); }));
  EXPECT_LT(time_of([&] { shell::on_run_event(app_, fw::RunEvent::Exit); }), 500ms);
  // Checks still arriving find nothing to write to.
  shell::send_to_backend(app_, shell::update_status_line("after the exit"));
  ASSERT_TRUE(wait_for_exit());
  std::this_thread::sleep_for(100ms);
  EXPECT_GE(expect_whole_lines_then_stop(recorded("stdin"), status_line), 20u);
}

TEST_F(BackendFaults, ClosedOutputGivesTheStoppedPageAndTheInputStillWorks) {
  commands("close-stdout\nwait-stdin-eof\nsleep 200\n");
  start();
  EXPECT_TRUE(fake_->wait_for_script(shell::stopped_page_script));
  EXPECT_TRUE(alive());
  // The record is still stored: lines still reach the running backend.
  shell::send_to_backend(app_, shell::update_status_line(status_text));
  EXPECT_TRUE(eventually([&] { return recorded("stdin") == status_line; }));
  shell::on_run_event(app_, fw::RunEvent::Exit);
  shell::send_to_backend(app_, shell::update_status_line(status_text));
  EXPECT_TRUE(eventually([&] { return fs::exists(data_ / "stdin-ended"); }));
  EXPECT_EQ(expect_whole_lines_then_stop(recorded("stdin"), status_line), 1u);
  EXPECT_EQ(fake_->scripts(), std::vector<std::string>{shell::stopped_page_script});
  ASSERT_TRUE(wait_for_exit());
}

// Nothing guards against a backend that stops reading: once its pipe is
// full, a send waits under the Backend lock, and so does the exit handler
// behind it. It goes on once the backend reads again, with "stop" last.
TEST_F(BackendFaults, BackendThatStopsReadingHoldsUpTheExitUntilItReadsAgain) {
  commands("hold-stdin\nwait-file release\nrelease-stdin\nwait-stdin-eof\n");
  start();
  std::atomic<int> sent{0};
  std::atomic<bool> stop_sending{false};
  std::thread sender([&] {
    while (!stop_sending) {
      shell::send_to_backend(app_, shell::update_status_line(status_text));
      ++sent;
    }
  });
  // The pipe fills up, then the sender stalls inside a write.
  int last = -1;
  ASSERT_TRUE(eventually([&] {
    int now = sent.load();
    bool stalled = now > 0 && now == last;
    last = now;
    std::this_thread::sleep_for(50ms);
    return stalled;
  }));
  RecordProperty("lines_in_the_full_pipe", std::to_string(sent.load()));
  auto exit_done = std::async(std::launch::async, [&] {
    shell::on_run_event(app_, fw::RunEvent::Exit);
    return Clock::now();
  });
  EXPECT_EQ(exit_done.wait_for(300ms), std::future_status::timeout)
      << "the exit handler went past a send stuck in a full pipe";
  stop_sending = true;
  touch("release");
  ASSERT_EQ(exit_done.wait_for(10s), std::future_status::ready);
  sender.join();
  // Sends after the exit write nothing.
  shell::send_to_backend(app_, shell::update_status_line(status_text));
  ASSERT_TRUE(wait_for_exit());
  EXPECT_GE(expect_whole_lines_then_stop(recorded("stdin"), status_line),
            static_cast<std::size_t>(last));
}

// The same stuck exit ends when the backend dies instead.
TEST_F(BackendFaults, BackendThatStopsReadingAndDiesReleasesTheExit) {
  commands("hold-stdin\nwait-file never\n");
  start();
  std::atomic<int> sent{0};
  std::thread sender([&] {
    for (int i = 0; i < 2000; ++i) {
      shell::send_to_backend(app_, shell::update_status_line(status_text));
      ++sent;
    }
  });
  ASSERT_TRUE(eventually([&] {
    int before = sent.load();
    std::this_thread::sleep_for(50ms);
    return before > 0 && sent.load() == before;
  }));
  auto exit_done =
      std::async(std::launch::async, [&] { shell::on_run_event(app_, fw::RunEvent::Exit); });
  EXPECT_EQ(exit_done.wait_for(300ms), std::future_status::timeout);
  ::kill(pid_, SIGKILL);
  // EPIPE for the stuck line, for the rest and for the stop: all ignored.
  EXPECT_EQ(exit_done.wait_for(5s), std::future_status::ready);
  sender.join();
  EXPECT_TRUE(wait_for_exit());
}

// The backend dies while a line is half written: the write fails, the shell
// carries on, and every later write finds the record gone or the pipe broken.
TEST_F(BackendFaults, BackendKilledInTheMiddleOfALineDoesNotHurtTheShell) {
  commands("hold-stdin\nwait-file never\n");
  start();
  // Far larger than the pipe, so the write is certainly in the middle.
  const std::string long_status(4 << 20, 'y');
  auto sending = std::async(std::launch::async, [&] {
    shell::send_to_backend(app_, shell::update_status_line(long_status));
  });
  EXPECT_EQ(sending.wait_for(200ms), std::future_status::timeout) << "the pipe took it all";
  ::kill(pid_, SIGKILL);
  ASSERT_TRUE(wait_for_exit());
  EXPECT_EQ(sending.wait_for(5s), std::future_status::ready);
  EXPECT_LT(time_of([&] {
              for (int i = 0; i < 100; ++i)
                shell::send_to_backend(app_, shell::update_status_line(status_text));
            }),
            1s);
  EXPECT_LT(time_of([&] { shell::on_run_event(app_, fw::RunEvent::Exit); }), 1s);
  auto& backend = app_.state<shell::Backend>();
  std::lock_guard lock(backend.mutex);
  EXPECT_FALSE(backend.child.has_value());
}

// The shell asks once and does not wait: a backend that takes no notice of
// "stop" or of the end of its input is still running when the exit is done.
TEST_F(BackendFaults, BackendThatIgnoresStopIsNotWaitedFor) {
  commands("wait-stdin-eof\nsleep 30000\n");
  start();
  EXPECT_LT(time_of([&] { shell::on_run_event(app_, fw::RunEvent::Exit); }), 500ms);
  EXPECT_TRUE(eventually([&] { return fs::exists(data_ / "stdin-ended"); }));
  EXPECT_EQ(recorded("stdin"), "stop\n");
  EXPECT_TRUE(alive());
}

}  // namespace

int main(int argc, char** argv) {
  // As the shell does: a write to a backend that has gone is an error.
  ::signal(SIGPIPE, SIG_IGN);
  // Large blocks come from the system and go back to it when freed, so the
  // memory figures show what the reader holds, not what the allocator keeps
  // in reserve.
  ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
