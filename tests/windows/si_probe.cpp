// A tiny application around the single-instance guard, started by the tests.
//   si_probe --print-resource-dir FILE   writes the resource folder to FILE
//   si_probe LOG [args...]               runs the guard; appends JSON lines to LOG:
//     {"event":"first"} / {"event":"handover","args":[...],"cwd":"...","main_thread":true}
//     / {"event":"error","message":"..."}; ends by itself after SI_PROBE_LIFETIME_MS.
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "framework/app.hpp"
#include "framework/os/wide.hpp"
#include "framework/plugins/single_instance.hpp"

namespace {

std::wstring log_path;

void log_line(const nlohmann::json& entry) {
  std::string line = entry.dump() + "\n";
  // One append per line: lines of several probes never interleave.
  HANDLE f = ::CreateFileW(log_path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_ALWAYS, 0, nullptr);
  DWORD written = 0;
  ::WriteFile(f, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  ::CloseHandle(f);
}

// The main thread's loop for a program without a window: posted work and
// timers. The Windows guard watches no descriptor, so this loop has none.
class QueueLoop final : public fw::EventLoop {
 public:
  SourceId watch_readable(fw::os::NativeHandle, std::function<bool()>) override { return 0; }
  SourceId run_after(std::chrono::milliseconds delay, std::function<void()> fire) override {
    auto at = std::chrono::steady_clock::now() + delay;
    std::thread([this, at, fire = std::move(fire)]() mutable {
      std::this_thread::sleep_until(at);
      post(std::move(fire));
    }).detach();
    return 0;
  }
  void cancel(SourceId) override {}
  bool post(std::function<void()> work) override {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(work));
    }
    wake_.notify_one();
    return true;
  }
  void run_until(std::chrono::steady_clock::time_point end) {
    std::unique_lock lock(mutex_);
    while (wake_.wait_until(lock, end, [this] { return !queue_.empty(); })) {
      auto work = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      work();
      lock.lock();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
};

DWORD main_thread = 0;

void on_second_launch(const fw::AppHandle&, std::vector<std::string> args, std::string cwd) {
  log_line({{"event", "handover"},
            {"args", args},
            {"cwd", cwd},
            {"main_thread", ::GetCurrentThreadId() == main_thread}});
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 3 && std::wstring(argv[1]) == L"--print-resource-dir") {
    auto dir = fw::PathResolver("x").resource_dir();
    if (!dir) return 3;
    FILE* f = _wfopen(argv[2], L"wb");
    if (!f) return 4;
    std::string text = fw::os::to_utf8(dir->native());
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    return 0;
  }
  if (argc < 2) return 2;
  log_path = argv[1];
  main_thread = ::GetCurrentThreadId();
  wchar_t lifetime[32] = L"15000";
  ::GetEnvironmentVariableW(L"SI_PROBE_LIFETIME_MS", lifetime, 32);

  auto loop = std::make_shared<QueueLoop>();
  char id[256] = "com.ketra.si-probe";
  ::GetEnvironmentVariableA("SI_PROBE_ID", id, sizeof id);
  auto core = std::make_shared<fw::AppCore>(id);
  core->event_loop = loop;
  fw::AppHandle app(core);
  fw::plugins::single_instance_detail::Options options;
  options.read_timeout = std::chrono::milliseconds(1000);
  auto guard = fw::plugins::single_instance_detail::make(&on_second_launch, options);
  auto started = guard->initialize(app, nullptr);
  if (!started) {
    log_line({{"event", "error"}, {"message", started.error().message}});
    return 3;
  }
  log_line({{"event", "first"}});
  loop->run_until(std::chrono::steady_clock::now() +
                  std::chrono::milliseconds(std::wcstol(lifetime, nullptr, 10)));
  guard->on_event(app, fw::RunEvent::Exit);
  return 0;
}
