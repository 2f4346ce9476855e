// Test doubles for the framework pieces the shell talks to.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "framework/app.hpp"
#include "framework/os/child_process.hpp"

namespace shell_test {

using namespace std::chrono_literals;

// The task runtime's workers outlive any test, so every core stays alive
// until the process ends.
inline fw::AppHandle make_app() {
  // The mutex guards the list when apps are made from several threads; the list is heap-allocated
  // and never freed so no destructor runs at exit while workers may still hold cores.
  static std::mutex mutex;
  static std::vector<std::shared_ptr<fw::AppCore>>* cores =
      new std::vector<std::shared_ptr<fw::AppCore>>();
  auto core = std::make_shared<fw::AppCore>("com.ketra.ketra-palvo");
  std::lock_guard lock(mutex);
  cores->push_back(core);
  return fw::AppHandle(core);
}

struct Pipe {
  fw::os::Handle read, write;
};

inline Pipe make_pipe() {
  int ends[2];
  // O_CLOEXEC keeps both ends out of programs started with exec; if the pipe cannot be made the
  // test binary aborts.
  if (::pipe2(ends, O_CLOEXEC) != 0) std::abort();
  return {fw::os::Handle(ends[0]), fw::os::Handle(ends[1])};
}

// Everything readable right now, without waiting.
inline std::string drain_now(int fd) {
  // The old flags are kept so the descriptor is put back as it was after the loop.
  int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  std::string out;
  char buffer[4096];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    // Stops at end of file or on any error, including EAGAIN when nothing more is ready, so it
    // never waits for data.
    if (got <= 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
  }
  ::fcntl(fd, F_SETFL, flags);
  return out;
}

inline void write_text(int fd, std::string_view text) {
  // Aborts the test binary unless all of the text is written.
  if (!fw::os::write_all(fd, std::span(text.data(), text.size()))) std::abort();
}

// Waits for `done` while polling; false on time-out.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  // The deadline is checked only after done() returns false, polling every 1 ms, so a condition
  // already true returns at once.
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Records each navigation with its time and each script, under one mutex, and signals changed_ so
// tests can wait for them.
class FakeWindow : public fw::NativeWindow {
 public:
  struct Navigation {
    std::string href;
    std::chrono::steady_clock::time_point at;
  };

  const std::string& label() const override { return label_; }

  fw::Result<void> navigate(const url::Url& address) override {
    // The time is taken before the hook runs, so a slow hook does not shift the recorded time.
    auto at = std::chrono::steady_clock::now();
    // The hook runs outside the lock, so it may call hrefs or other locking members without
    // deadlock.
    if (on_navigate) on_navigate(address);
    std::lock_guard lock(mutex_);
    navigations_.push_back({address.href(), at});
    changed_.notify_all();
    // The request is recorded even when it is refused.
    if (!accept_navigation) return fw::make_error("window is gone");
    return {};
  }

  fw::Result<void> eval(std::string script) override {
    std::lock_guard lock(mutex_);
    scripts_.push_back(std::move(script));
    changed_.notify_all();
    return {};
  }

  fw::Result<void> set_focus() override { return {}; }

  // Copies are made under the lock, so callers get a stable snapshot.
  std::vector<std::string> hrefs() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (auto& n : navigations_) out.push_back(n.href);
    return out;
  }
  std::vector<Navigation> navigations() const {
    std::lock_guard lock(mutex_);
    return navigations_;
  }
  std::vector<std::string> scripts() const {
    std::lock_guard lock(mutex_);
    return scripts_;
  }
  // True as soon as the exact script is among those recorded, including any recorded before the
  // call.
  bool wait_for_script(const std::string& script, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      for (auto& s : scripts_)
        if (s == script) return true;
      return false;
    });
  }
  bool wait_for_navigations(std::size_t count, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex_);
    // Waits for the total count recorded so far, not for that many new navigations.
    return changed_.wait_for(lock, limit, [&] { return navigations_.size() >= count; });
  }

  bool accept_navigation = true;
  // Runs on the navigating thread before the request is recorded.
  std::function<void(const url::Url&)> on_navigate;

 private:
  std::string label_ = "main";
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Navigation> navigations_;
  std::vector<std::string> scripts_;
};

// Records each address and the program asked for; during_open runs first, outside the lock, and
// fail makes the call return an error after recording.
class FakeOpener : public fw::Opener {
 public:
  fw::Result<void> open_url(std::string_view address, std::optional<std::string> with) override {
    if (during_open) during_open();
    std::lock_guard lock(mutex_);
    opened_.emplace_back(address);
    programs_.push_back(std::move(with));
    if (fail) return fw::make_error("no handler");
    return {};
  }
  std::vector<std::string> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  std::vector<std::optional<std::string>> programs() const {
    std::lock_guard lock(mutex_);
    return programs_;
  }

  bool fail = false;
  std::function<void()> during_open;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
  std::vector<std::optional<std::string>> programs_;
};

}  // namespace shell_test
