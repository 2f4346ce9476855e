#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "framework/os/child_process.hpp"
#include "framework/os/system_error.hpp"

extern char** environ;

namespace fw::os {

namespace {

// Keeps our ends away from 0, 1 and 2, so that the child's dup2 actions
// cannot overwrite one descriptor with another when the shell itself was
// started with a standard stream closed.
Result<Handle> above_standard(Handle fd) {
  if (fd.get() > 2) return fd;
  int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return last_error("fcntl");
  return Handle(moved);
}

Result<void> make_pipe(Handle& read_end, Handle& write_end) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return last_error("pipe2");
  auto r = above_standard(Handle(ends[0]));
  auto w = above_standard(Handle(ends[1]));
  if (!r) return r.error();
  if (!w) return w.error();
  read_end = std::move(r.value());
  write_end = std::move(w.value());
  return {};
}

// posix_spawn's C objects, destroyed on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  bool have_actions = false, have_attributes = false;
  ~SpawnSetup() {
    if (have_actions) posix_spawn_file_actions_destroy(&actions);
    if (have_attributes) posix_spawnattr_destroy(&attributes);
  }
};

}  // namespace

Result<ChildProcess> spawn_piped(const Command& command) {
  Handle stdin_read, stdin_write, stdout_read, stdout_write;
  if (auto made = make_pipe(stdin_read, stdin_write); !made) return made.error();
  if (auto made = make_pipe(stdout_read, stdout_write); !made) return made.error();
  Handle opened(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (!opened) return last_error("open /dev/null");
  auto null_device = above_standard(std::move(opened));
  if (!null_device) return null_device.error();

  SpawnSetup setup;
  int rc = posix_spawn_file_actions_init(&setup.actions);
  if (rc != 0) return errno_error(rc, "posix_spawn_file_actions_init");
  setup.have_actions = true;
  rc = posix_spawnattr_init(&setup.attributes);
  if (rc != 0) return errno_error(rc, "posix_spawnattr_init");
  setup.have_attributes = true;

  // dup2 clears close-on-exec on the targets; everything else of ours closes.
  if ((rc = posix_spawn_file_actions_adddup2(&setup.actions, stdin_read.get(), STDIN_FILENO)) ||
      (rc = posix_spawn_file_actions_adddup2(&setup.actions, stdout_write.get(), STDOUT_FILENO)) ||
      (rc = posix_spawn_file_actions_adddup2(&setup.actions, null_device->get(), STDERR_FILENO)) ||
      (rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3)))
    return errno_error(rc, "posix_spawn_file_actions");

  // The shell ignores SIGPIPE and its threads may block signals; the backend
  // starts with the usual dispositions and an empty mask.
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&empty);
  if ((rc = posix_spawnattr_setsigdefault(&setup.attributes, &defaults)) ||
      (rc = posix_spawnattr_setsigmask(&setup.attributes, &empty)) ||
      (rc = posix_spawnattr_setflags(&setup.attributes,
                                     POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK)))
    return errno_error(rc, "posix_spawnattr");

  std::string program = command.program.string();
  std::vector<char*> argv;
  argv.reserve(command.args.size() + 2);
  argv.push_back(program.data());
  std::vector<std::string> args = command.args;  // posix_spawn wants char*
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  rc =
      ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
  if (rc != 0) return errno_error(rc, "posix_spawn");

  ChildProcess child;
  child.pid = pid;
  child.stdin_pipe = std::move(stdin_write);
  child.stdout_pipe = std::move(stdout_read);
  return child;
}

}  // namespace fw::os
