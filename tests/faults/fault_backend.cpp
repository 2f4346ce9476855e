// A misbehaving backend for the fault tests. Started as
//   fault_backend --data <folder>
// it writes its process id to <folder>/pid, records every byte of its
// standard input in <folder>/stdin (and creates <folder>/stdin-ended when the
// input ends), and follows <folder>/commands, one per line:
//   hold-stdin                 (first line only) read nothing until release-stdin
//   release-stdin              start reading standard input
//   out <text>                 write <text> and a line feed
//   big <count> <fill> <before> <after>
//                              one line: <before>, <count> bytes of <fill> (one
//                              character, or the word "space"), <after>; "-"
//                              stands for an empty <before> or <after>
//   flood <ms> <every> <noise> <special>
//                              write <noise> lines as fast as the pipe takes
//                              them for <ms> ms, every <every>th one <special>
//                              instead; the counts go to <folder>/flood
//   close-stdout               close standard output
//   touch <name>               create <folder>/<name>
//   wait-file <name>           wait until <folder>/<name> exists
//   wait-stdin-eof             wait until standard input has ended
//   sleep <ms>                 sleep
//   kill-self                  end by SIGKILL, as a crash would
// After the last command it ends with code 0.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

std::string folder;

void write_file(const std::string& name, const std::string& content) {
  std::ofstream(folder + "/" + name, std::ios::binary) << content;
}

bool exists(const std::string& name) {
  struct stat st {};
  return ::stat((folder + "/" + name).c_str(), &st) == 0;
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool write_all(int fd, const std::string& text) { return write_all(fd, text.data(), text.size()); }

std::mutex mutex;
std::condition_variable changed;
bool stdin_released = true;
bool stdin_ended = false;

void record_stdin() {
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [] { return stdin_released; });
  }
  int record = ::open((folder + "/stdin").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  char buffer[65536];
  for (ssize_t got; (got = ::read(0, buffer, sizeof buffer)) > 0;)
    write_all(record, buffer, static_cast<std::size_t>(got));
  ::close(record);
  write_file("stdin-ended", "");
  std::lock_guard lock(mutex);
  stdin_ended = true;
  changed.notify_all();
}

std::string token(const std::string& word) { return word == "-" ? "" : word; }

void big_line(std::size_t count, const std::string& fill, const std::string& before,
              const std::string& after) {
  const char c = fill == "space" ? ' ' : fill.empty() ? 'x' : fill[0];
  if (!write_all(1, token(before))) return;
  const std::string chunk(std::size_t{1} << 20, c);
  while (count > 0) {
    const std::size_t n = count < chunk.size() ? count : chunk.size();
    if (!write_all(1, chunk.data(), n)) return;
    count -= n;
  }
  write_all(1, token(after) + "\n");
}

void flood(long ms, long every, const std::string& noise, const std::string& special) {
  // One batch of lines, written again and again.
  std::string batch;
  long lines_per_batch = every > 0 ? every : 1000;
  for (long i = 1; i <= lines_per_batch; ++i)
    batch += (every > 0 && i == every ? special : noise) + "\n";
  long long bytes = 0, batches = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (!write_all(1, batch)) break;
    bytes += static_cast<long long>(batch.size());
    ++batches;
  }
  const long long specials = every > 0 ? batches : 0;
  write_file("flood", std::to_string(bytes) + " " + std::to_string(batches * lines_per_batch) +
                          " " + std::to_string(specials) + "\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  folder = argv[2];
  write_file("pid", std::to_string(::getpid()));

  std::vector<std::string> lines;
  {
    std::ifstream commands(folder + "/commands");
    for (std::string line; std::getline(commands, line);) lines.push_back(line);
  }
  if (!lines.empty() && lines.front() == "hold-stdin") stdin_released = false;
  std::thread(record_stdin).detach();

  for (const auto& line : lines) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "release-stdin") {
      std::lock_guard lock(mutex);
      stdin_released = true;
      changed.notify_all();
    } else if (command == "out") {
      std::string rest;
      std::getline(words >> std::ws, rest);
      write_all(1, rest + "\n");
    } else if (command == "big") {
      std::size_t count = 0;
      std::string fill, before, after;
      words >> count >> fill >> before >> after;
      big_line(count, fill, before, after);
    } else if (command == "flood") {
      long ms = 0, every = 0;
      std::string noise, special;
      words >> ms >> every >> noise >> special;
      flood(ms, every, noise, special);
    } else if (command == "close-stdout") {
      ::close(1);
    } else if (command == "touch") {
      std::string name;
      words >> name;
      write_file(name, "");
    } else if (command == "wait-file") {
      std::string name;
      words >> name;
      const auto end = std::chrono::steady_clock::now() + 30s;
      while (!exists(name) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(1ms);
    } else if (command == "wait-stdin-eof") {
      std::unique_lock lock(mutex);
      changed.wait(lock, [] { return stdin_ended; });
    } else if (command == "sleep") {
      long ms = 0;
      words >> ms;
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    } else if (command == "kill-self") {
      ::kill(::getpid(), SIGKILL);
    }
  }
  ::_exit(0);
}
