// Process entry pieces that can be tried without starting the program.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"

namespace shell {

inline constexpr int startup_failure_exit_code = 101;
inline constexpr std::size_t config_thread_stack_size = 8 * 1024 * 1024;
inline constexpr const char* config_thread_name = "gen-config";
inline constexpr const char* config_failed_line =
    "the generated configuration failed during creation";

// Reports an unrecoverable start-up failure with its source position and
// ends the process with exit code 101. (The builtins rather than
// std::source_location: the analysers' clang has no such header.)
[[noreturn]] void fatal(std::string_view message, const char* file = __builtin_FILE(),
                        unsigned line = __builtin_LINE());

// Runs `job` on a named thread with an explicit stack size and waits for it.
// A thread that could not start is an error with the system's code; a job
// that failed is the error config_failed_line, with no code.
fw::Result<fw::Context> run_config_thread(std::function<fw::Context()> job,
                                          std::size_t stack_size = config_thread_stack_size);

// The context, or the report of a failed configuration thread and exit code 101.
fw::Context context_or_exit(fw::Result<fw::Context> outcome);

// The single-instance callback: gives the window "main" the focus.
void focus_main_window(const fw::AppHandle& app, std::vector<std::string> args, std::string cwd);

}  // namespace shell
