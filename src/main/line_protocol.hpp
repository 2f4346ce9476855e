// The JSON line protocol on the backend's standard streams.
#pragma once

#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "framework/app.hpp"
#include "framework/os/child_process.hpp"
#include "main/backend_state.hpp"

namespace shell {

// Body of the reader thread.
void read_backend_output(fw::AppHandle app, fw::Window window, std::string startup_status,
                         std::shared_ptr<BackendOrigin> backend_origin,
                         std::shared_ptr<std::atomic<bool>> backend_ready,
                         fw::os::Handle stdout_pipe);

// One compact line, under the Backend lock, only while a process is stored.
void send_to_backend(const fw::AppHandle& app, nlohmann::json value);

void check_update_task(fw::AppHandle app);

nlohmann::json update_status_line(const std::string& status);

}  // namespace shell
