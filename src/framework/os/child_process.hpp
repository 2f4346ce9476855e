// A child process with piped standard input and output and standard error on
// the null device. No other descriptor or handle of ours reaches it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "framework/os/handle.hpp"
#include "framework/result.hpp"

namespace fw::os {

struct Command {
  std::filesystem::path program;
  std::vector<std::string> args;  // UTF-8, without the program itself
};

// The record of a started process: it owns the handles it still holds.
// Destroying it closes them; it neither waits for nor ends the process.
struct ChildProcess {
  std::int64_t pid = -1;
  Handle process, thread;             // Windows only; empty elsewhere
  std::optional<Handle> stdin_pipe;   // our write end
  std::optional<Handle> stdout_pipe;  // our read end
};

// Starts `command` with our environment and working folder. Fails when the
// program cannot be executed or a pipe cannot be made.
Result<ChildProcess> spawn_piped(const Command& command);

}  // namespace fw::os
