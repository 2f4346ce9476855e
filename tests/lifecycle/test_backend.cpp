// A stand-in backend for the lifecycle tests. Started as
//   test_backend --data <folder>
// it records what it was given into the folder (argv, cwd, the variable
// KP_LIFECYCLE_MARK, its open descriptors, its ignored and blocked signals,
// every byte of its standard input)
// and then follows the commands in <folder>/commands, one per line:
//   out <text>         write <text> and a line feed to standard output
//   repeat <n> <text>  the same n times, in one write
//   err <text>         write <text> to standard error
//   close-stdout       close standard output
//   wait-stdin-eof     wait until standard input has ended
//   exit <code>        end now with that code
// After the last command it ends with code 0.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

namespace {

std::string folder;

void write_file(const std::string& name, const std::string& content) {
  std::ofstream(folder + "/" + name, std::ios::binary) << content;
}

void write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// One line per open descriptor: "<number> <target>".
std::string open_descriptors() {
  std::string out;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return "cannot list\n";
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == ".." || std::stoi(name) == ::dirfd(dir)) continue;
    char target[PATH_MAX];
    ssize_t n = ::readlink(("/proc/self/fd/" + name).c_str(), target, sizeof target);
    out += name + " " + std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0) + "\n";
  }
  ::closedir(dir);
  return out;
}

std::mutex mutex;
std::condition_variable ended_cv;
bool stdin_ended = false;

void record_stdin() {
  int record = ::open((folder + "/stdin").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  char buffer[4096];
  for (ssize_t got; (got = ::read(0, buffer, sizeof buffer)) > 0;)
    write_all(record, std::string(buffer, static_cast<std::size_t>(got)));
  ::close(record);
  write_file("stdin-ended", "");
  std::lock_guard lock(mutex);
  stdin_ended = true;
  ended_cv.notify_all();
}

}  // namespace

int main(int argc, char** argv) {
  // Taken before anything of ours is open.
  std::string descriptors = open_descriptors();
  if (argc < 3) return 2;
  folder = argv[2];
  std::string args;
  for (int i = 1; i < argc; ++i) args += std::string(argv[i]) + '\0';
  write_file("argv", args);
  write_file("fds", descriptors);
  char cwd[PATH_MAX];
  write_file("cwd", ::getcwd(cwd, sizeof cwd) ? cwd : "");
  const char* mark = std::getenv("KP_LIFECYCLE_MARK");
  write_file("env", mark ? mark : "");
  std::ifstream status("/proc/self/status");
  std::string signals;
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("SigIgn:") || line.starts_with("SigBlk:")) signals += line + "\n";
  write_file("signals", signals);
  std::thread(record_stdin).detach();

  std::ifstream commands(folder + "/commands");
  for (std::string line; std::getline(commands, line);) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    std::string rest;
    std::getline(words >> std::ws, rest);
    if (command == "out") {
      write_all(1, rest + "\n");
    } else if (command == "repeat") {
      std::istringstream parts(rest);
      int count = 0;
      parts >> count;
      std::string text;
      std::getline(parts >> std::ws, text);
      std::string all;
      for (int i = 0; i < count; ++i) all += text + "\n";
      write_all(1, all);
    } else if (command == "err") {
      write_all(2, rest + "\n");
    } else if (command == "close-stdout") {
      ::close(1);
    } else if (command == "wait-stdin-eof") {
      std::unique_lock lock(mutex);
      ended_cv.wait(lock, [] { return stdin_ended; });
    } else if (command == "exit") {
      ::_exit(std::atoi(rest.c_str()));
    }
  }
  ::_exit(0);
}
