// From the backend writing its `ready` line to the shell asking the window to
// navigate: the reader thread, framing, JSON, URL checks, the origin lock and
// the status line, through real pipes. Prints the median and 99th percentile.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/app.hpp"
#include "main/backend_state.hpp"
#include "main/line_protocol.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Window that records when a navigation was last requested and how many there have been. Its other
// calls do nothing and report success.
class StampingWindow : public fw::NativeWindow {
 public:
  const std::string& label() const override { return label_; }
  fw::Result<void> navigate(const url::Url&) override {
    // The time is taken before locking, so waiting for the mutex is not counted in the measured
    // latency.
    auto now = Clock::now();
    std::lock_guard lock(mutex_);
    stamp_ = now;
    ++count_;
    changed_.notify_one();
    return {};
  }
  fw::Result<void> eval(std::string) override { return {}; }
  fw::Result<void> set_focus() override { return {}; }

  Clock::time_point wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    // Waits until the count reaches the caller's round, so a wake-up from an earlier navigation is
    // not mistaken for this one. Returns the stamp of the latest navigation.
    changed_.wait(lock, [&] { return count_ >= count; });
    return stamp_;
  }

 private:
  std::string label_ = "main";
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t count_ = 0;
  Clock::time_point stamp_;
};

void make_pipe(int ends[2]) {
  // Both ends are close-on-exec. Any failure aborts the whole run.
  if (::pipe2(ends, O_CLOEXEC) != 0) std::abort();
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  // Takes the round count from the first argument, defaulting to 20,000. With SIGPIPE ignored
  // above, a write to a closed pipe returns an error instead of ending the process.
  const std::size_t rounds = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 20000;

  auto core = std::make_shared<fw::AppCore>("com.ketra.ketra-palvo");
  fw::AppHandle app(core);
  app.emplace_state<shell::Backend>();

  // The backend's standard input, drained as a backend would.
  int input[2];
  // The backend is given a real stdin pipe whose read end a detached thread drains, so writes the
  // shell makes there do not block on a full pipe.
  make_pipe(input);
  {
    fw::os::ChildProcess child;
    child.stdin_pipe.emplace(input[1]);
    auto& backend = app.state<shell::Backend>();
    // The child is installed while holding the backend's own mutex.
    std::lock_guard lock(backend.mutex);
    backend.child = std::move(child);
  }
  std::thread([fd = input[0]] {
    char buffer[65536];
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
  }).detach();

  int output[2];
  make_pipe(output);
  auto window = std::make_shared<StampingWindow>();
  auto origin = std::make_shared<shell::BackendOrigin>();
  auto ready = std::make_shared<std::atomic<bool>>(false);
  // The reader thread reads the pipe's read end, and the loop below writes lines into the write
  // end as a backend would.
  std::thread reader(shell::read_backend_output, app, fw::Window(window),
                     std::string("Unsigned preview: signed updates are not configured yet."),
                     origin, ready, fw::os::Handle(output[0]));

  std::vector<double> micros;
  micros.reserve(rounds);
  for (std::size_t i = 0; i < rounds; ++i) {
    // The port cycles over 1024 to 61023 and the query carries the round number, so consecutive
    // lines name different addresses.
    std::string line = "{\"ready\":\"http://127.0.0.1:" + std::to_string(1024 + i % 60000) +
                       "/app?round=" + std::to_string(i) + "\"}\n";
    auto sent = Clock::now();
    if (!fw::os::write_all(output[1], std::span(line.data(), line.size()))) std::abort();
    // The latency runs from just before the write to the navigation stamp, so it includes the pipe
    // hop and all handling on the reader thread.
    auto navigated = window->wait_for(i + 1);
    micros.push_back(std::chrono::duration<double, std::micro>(navigated - sent).count());
  }
  ::close(output[1]);
  // The write end was closed just above, which ends the reader's input before the join.
  reader.join();

  std::sort(micros.begin(), micros.end());
  auto at = [&](double q) {
    // Index is q times the count, truncated and clamped to the last element. With 20,000 rounds,
    // p99 reads index 19,800.
    return micros[std::min(micros.size() - 1, std::size_t(q * micros.size()))];
  };
  std::printf("ready line to navigation request, %zu rounds through real pipes\n", rounds);
  std::printf("  median %8.1f us\n  p99    %8.1f us\n  p99.9  %8.1f us\n  max    %8.1f us\n",
              at(0.5), at(0.99), at(0.999), micros.back());
  std::printf("  target p99 < 1000 us: %s\n", at(0.99) < 1000 ? "met" : "NOT met");
  return 0;
}
