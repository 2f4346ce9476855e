// A child process with piped standard input and output and standard error on
// the null device. No other descriptor of ours reaches it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "framework/result.hpp"

namespace fw::os {

// An owned file descriptor; closes on destruction.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset();

 private:
  int fd_ = -1;
};

// Writes every byte unless an error stops it (EINTR is retried).
Result<void> write_all(int fd, std::span<const char> bytes);

struct Command {
  std::filesystem::path program;
  std::vector<std::string> args;  // without the program itself
};

// The record of a started process: it owns the pipe ends it still holds.
// Destroying it closes them; it neither waits for nor ends the process.
struct ChildProcess {
  pid_t pid = -1;
  std::optional<Fd> stdin_pipe;   // our write end
  std::optional<Fd> stdout_pipe;  // our read end
};

// Starts `command` with our environment and working folder. Fails when the
// program cannot be executed or a pipe cannot be made.
Result<ChildProcess> spawn_piped(const Command& command);

}  // namespace fw::os
