// Starting, watching and stopping the backend program.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>

#include "framework/app.hpp"
#include "main/backend_state.hpp"

namespace shell {

inline constexpr std::chrono::seconds backend_start_wait{30};

// Spawned as a task by the setup hook. `start_wait` is the watchdog's wait.
void start_backend(fw::AppHandle app, fw::Window window, std::filesystem::path data_dir,
                   std::filesystem::path backend_path,
                   std::shared_ptr<BackendOrigin> backend_origin,
                   std::chrono::nanoseconds start_wait = backend_start_wait);

void watch_backend_start(fw::Window window, std::shared_ptr<std::atomic<bool>> backend_ready,
                         std::chrono::nanoseconds wait = backend_start_wait);

void on_run_event(const fw::AppHandle& app, fw::RunEvent event);

}  // namespace shell
