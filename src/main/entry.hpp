// Process entry pieces that can be tried without starting the program.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "framework/app.hpp"

namespace shell {

inline constexpr int startup_failure_exit_code = 101;
inline constexpr std::size_t config_thread_stack_size = 8 * 1024 * 1024;
inline constexpr const char* config_thread_name = "gen-config";
inline constexpr const char* config_failed_line =
    "the generated configuration failed during creation";

// Reports an unrecoverable start-up failure with its source position and
// ends the process with exit code 101.
[[noreturn]] void fatal(std::string_view message,
                        std::source_location where = std::source_location::current());

struct ThreadStartFailed {
  std::string error;  // the platform's error text
};
struct ThreadFailed {};

// Runs `job` on a named thread with an explicit stack size and waits for it.
std::variant<fw::Context, ThreadStartFailed, ThreadFailed> run_config_thread(
    std::function<fw::Context()> job, std::size_t stack_size = config_thread_stack_size);

// The context, or the report of a failed configuration thread and exit code 101.
fw::Context context_or_exit(std::variant<fw::Context, ThreadStartFailed, ThreadFailed> outcome);

// The single-instance callback: gives the window "main" the focus.
void focus_main_window(const fw::AppHandle& app, std::vector<std::string> args, std::string cwd);

}  // namespace shell
