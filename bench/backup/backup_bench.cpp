// Throughput of backup_data beside `cp -a` of the same tree, in one run.
//
//   backup_bench [--root DIR] [--files N] [--mib N] [--rounds N]
//
// Generates about 20,000 files and 1 GiB under DIR (default /var/tmp), warms
// the page cache, then times both copies in alternating order and prints the
// medians. The tree and every copy are deleted at the end.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "updates/backup.hpp"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Command-line settings. The defaults are the header's run: 20,000 files totalling 1 GiB (1 << 30
// bytes) under /var/tmp, timed over five rounds.
struct Options {
  fs::path root = "/var/tmp";
  std::size_t files = 20000;
  std::uint64_t bytes = std::uint64_t{1} << 30;
  int rounds = 5;
};

// Xorshift step with shifts 13, 7 and 17. It updates the state in place and returns it, so each
// call advances the caller's own sequence.
std::uint64_t next_random(std::uint64_t& state) {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}

// Sizes spread log-uniformly over three decades, scaled to the total.
std::vector<std::uint64_t> file_sizes(std::size_t count, std::uint64_t total) {
  // The fixed seed gives every run the same sizes, so both copiers always face the same tree from
  // one run to the next.
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  std::vector<double> weights(count);
  double sum = 0;
  for (auto& w : weights) {
    // The exponent lies in [0, 1) in steps of one millionth. The weight therefore runs from 1 up
    // to just under 1000, making the largest file about a thousand times the smallest.
    w = std::pow(1000.0, double(next_random(state) % 1000000) / 1e6);
    sum += w;
  }
  std::vector<std::uint64_t> sizes(count);
  std::uint64_t used = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // Each share is rounded down. For example, a total of 1000 over three equal weights gives 333
    // each.
    sizes[i] = std::uint64_t(double(total) * weights[i] / sum);
    used += sizes[i];
  }
  // The rounding remainder goes to the last file, so the sizes add up to exactly `total`. In the
  // example above the last file becomes 334.
  sizes.back() += total - used;
  return sizes;
}

// Writes the tree under `data`. Every file's bytes are cut from one shared block of pseudo-random
// noise instead of being generated per file.
void generate(const fs::path& data, const Options& options) {
  // Builds 8 MiB of noise, 8 bytes per step. The size is a multiple of 8, so every byte gets
  // filled.
  std::vector<char> noise(8 << 20);
  std::uint64_t state = 0xD1B54A32D192ED03u;
  for (std::size_t i = 0; i + 8 <= noise.size(); i += 8) {
    const std::uint64_t r = next_random(state);
    std::memcpy(&noise[i], &r, 8);
  }
  const auto sizes = file_sizes(options.files, options.bytes);
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    // 20 top folders of 10 sub-folders each, 100 files to a sub-folder.
    const fs::path folder =
        data / ("group-" + std::to_string(i % 20)) / ("set-" + std::to_string((i / 20) % 10));
    // Indices 0 to 199 meet each (group, set) pair exactly once, because i % 20 and (i / 20) % 10
    // together take all 200 combinations. Every folder therefore exists before any later file is
    // written into it.
    if (i < 200) fs::create_directories(folder);
    std::ofstream out(folder / ("file-" + std::to_string(i) + ".bin"), std::ios::binary);
    std::uint64_t left = sizes[i];
    // Each file starts at its own offset: a step of 4099 taken modulo 4 MiB, which keeps it in the
    // first half of the block. File 3, for example, starts at 12297, leaving more than 4 MiB
    // before the end.
    std::size_t offset = (i * 4099) % (noise.size() / 2);
    while (left > 0) {
      // A file longer than what remains of the block wraps to the block's start and repeats it
      // from offset 0.
      const std::size_t piece = std::size_t(std::min<std::uint64_t>(left, noise.size() - offset));
      out.write(&noise[offset], std::streamsize(piece));
      left -= piece;
      offset = 0;
    }
    // Checked once, after all writes. A stream stays failed once it fails, so a failed open or any
    // failed write ends the run here.
    if (!out) {
      std::fprintf(stderr, "cannot write the tree under %s\n", data.c_str());
      std::exit(1);
    }
  }
}

// Reads every file once so that both copies start from a warm cache.
void warm(const fs::path& data) {
  // Reads in 1 MiB pieces. The gcount test runs the loop one more time for a short final read. The
  // bytes are discarded; only the reading matters.
  std::vector<char> buffer(1 << 20);
  for (const auto& entry : fs::recursive_directory_iterator(data)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    while (in.read(buffer.data(), std::streamsize(buffer.size())) || in.gcount() > 0) {
    }
  }
}

// Runs `cp -a from to`, found through PATH, with this process's environment. It succeeds only on a
// normal exit with status 0. The strings stay alive as locals because argv needs mutable char
// pointers.
bool run_cp(const fs::path& from, const fs::path& to) {
  std::string a = "cp", b = "-a", c = from.string(), d = to.string();
  char* argv[] = {a.data(), b.data(), c.data(), d.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "cp", nullptr, nullptr, argv, environ) != 0) return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// sync before the clock starts, so earlier dirty pages are not flushed inside the timed span. The
// sync afterwards flushes this run's writes before the next measurement, and is not timed.
double time_backup(const fs::path& data) {
  ::sync();
  const auto start = Clock::now();
  auto result = updates::backup_data(data);
  const double taken = seconds_since(start);
  if (!result) {
    std::fprintf(stderr, "backup failed: %s\n", result.error().message.c_str());
    std::exit(1);
  }
  // Removes the copy under data / "update-backups", so the next run and the cp copy start from the
  // same tree.
  fs::remove_all(data / "update-backups");
  ::sync();
  return taken;
}

double time_cp(const fs::path& data, const fs::path& target) {
  ::sync();
  const auto start = Clock::now();
  const bool ok = run_cp(data, target);
  const double taken = seconds_since(start);
  if (!ok) {
    std::fprintf(stderr, "cp -a failed\n");
    std::exit(1);
  }
  // With the target gone, the next `cp -a` creates it afresh rather than copying into an existing
  // folder as a subfolder.
  fs::remove_all(target);
  ::sync();
  return taken;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  // An odd count takes the middle value. An even count averages the two middle values: {1, 2, 3,
  // 4} gives 2.5.
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

Options parse(int argc, char** argv) {
  Options options;
  // Arguments are read as key and value pairs, two at a time.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--root")
      options.root = argv[i + 1];
    else if (key == "--files")
      options.files = std::stoul(argv[i + 1]);
    else if (key == "--mib")
      options.bytes = std::stoull(argv[i + 1]) << 20;
    else if (key == "--rounds")
      options.rounds = std::stoi(argv[i + 1]);
    else {
      std::fprintf(stderr, "unknown option %s\n", key.c_str());
      std::exit(2);
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  // mkdtemp replaces the trailing six X's in place. That is why a mutable string's buffer is
  // passed in.
  std::string pattern = (options.root / "kp-backup-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path work = pattern;
  const fs::path data = work / "data";
  const fs::path cp_target = work / "cp-copy";
  // Removes the whole work folder, including the tree and any copy, when main returns. Removal
  // errors are ignored.
  struct Cleanup {
    fs::path path;
    ~Cleanup() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } cleanup{work};

  std::printf("generating %zu files, %.0f MiB under %s\n", options.files,
              double(options.bytes) / (1 << 20), work.c_str());
  generate(data, options);
  warm(data);
  // One untimed run of each, so neither pays for first touches.
  time_backup(data);
  time_cp(data, cp_target);

  std::vector<double> backup_times, cp_times;
  for (int round = 0; round < options.rounds; ++round) {
    // Even rounds time backup_data first and odd rounds time cp first, so neither always runs
    // second. With five rounds, backup_data leads three times.
    if (round % 2 == 0) {
      backup_times.push_back(time_backup(data));
      cp_times.push_back(time_cp(data, cp_target));
    } else {
      cp_times.push_back(time_cp(data, cp_target));
      backup_times.push_back(time_backup(data));
    }
    std::printf("round %d: backup_data %.3f s, cp -a %.3f s\n", round + 1, backup_times.back(),
                cp_times.back());
  }

  const double mib = double(options.bytes) / (1 << 20);
  const double backup_median = median(backup_times);
  const double cp_median = median(cp_times);
  std::printf("median backup_data: %.3f s (%.0f MiB/s, %.0f files/s)\n", backup_median,
              mib / backup_median, double(options.files) / backup_median);
  std::printf("median cp -a:       %.3f s (%.0f MiB/s, %.0f files/s)\n", cp_median, mib / cp_median,
              double(options.files) / cp_median);
  // The ratio of speeds is cp's time over backup_data's time. A value above 1 means backup_data
  // was faster.
  std::printf("backup_data speed / cp -a speed: %.2f\n", cp_median / backup_median);
  return 0;
}
