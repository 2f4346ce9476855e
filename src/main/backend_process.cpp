#include "main/backend_process.hpp"

#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "main/line_protocol.hpp"
#include "main/page_notices.hpp"
#include "updates/preferences.hpp"

namespace shell {

void start_backend(fw::AppHandle app, fw::Window window, std::filesystem::path data_dir,
                   std::filesystem::path backend_path,
                   std::shared_ptr<BackendOrigin> backend_origin,
                   std::chrono::nanoseconds start_wait) {
  std::string startup_status = updates::startup_update_status(app, data_dir);

  fw::os::Command command{std::move(backend_path), {"--data", data_dir.string()}};
  auto started = fw::os::spawn_piped(command);
  if (!started) {
    (void)window.eval(start_failure_script);
    return;
  }
  fw::os::ChildProcess child = std::move(started.value());
  // Always there: standard output was asked for as a pipe.
  fw::os::Handle stdout_pipe;
  if (child.stdout_pipe) stdout_pipe = std::move(*child.stdout_pipe);
  child.stdout_pipe.reset();

  {
    auto& backend = app.state<Backend>();
    std::lock_guard lock(backend.mutex);
    // An older record is closed, not stopped, awaited or ended.
    backend.child = std::move(child);
  }

  auto backend_ready = std::make_shared<std::atomic<bool>>(false);
  // A thread the system refuses ends this task; what has started keeps running.
  try {
    std::thread(read_backend_output, app, window, std::move(startup_status),
                std::move(backend_origin), backend_ready, std::move(stdout_pipe))
        .detach();
    std::thread(watch_backend_start, std::move(window), std::move(backend_ready), start_wait)
        .detach();
  } catch (const std::system_error&) {
  }
}

void watch_backend_start(fw::Window window, std::shared_ptr<std::atomic<bool>> backend_ready,
                         std::chrono::nanoseconds wait) {
  std::this_thread::sleep_for(wait);
  if (!backend_ready->load()) (void)window.eval(slow_start_script);
}

void on_run_event(const fw::AppHandle& app, fw::RunEvent event) {
  if (event != fw::RunEvent::Exit) return;
  auto* backend = app.try_state<Backend>();
  if (!backend) return;
  std::lock_guard lock(backend->mutex);
  auto child = std::exchange(backend->child, std::nullopt);
  if (!child) return;
  if (child->stdin_pipe && *child->stdin_pipe) {
    static constexpr char stop[] = "stop\n";
    // Fails quietly when the backend has already gone.
    (void)fw::os::write_all(child->stdin_pipe->get(), std::span(stop, sizeof stop - 1));
    child->stdin_pipe.reset();
  }
  // The record closes what it still holds; the backend is neither awaited nor ended.
  child.reset();
}

}  // namespace shell
