// Starts a program, waits until a screen pixel inside its page shows the page's
// background colour, then reads the peak memory of the program and of the
// processes it started, ends it and prints one line of figures.
//
//   bench_startup_probe [--x N] [--y N] [--colour RRGGBB] [--timeout-ms N]
//                       [--interval-us N] -- program [args...]
//
// Meant to run on a display without a window manager, so that the toplevel
// sits at 0,0 and a root-window pixel is a pixel of the page.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Defaults: the pixel at 60,700, the expected colour, a 30 s time-out and 1 ms between samples.
// `command` becomes the exec argument array.
struct Options {
  int x = 60;
  int y = 700;
  unsigned long colour = 0x10201e;
  long timeout_ms = 30000;
  long interval_us = 1000;
  std::vector<char*> command;
};

// Monotonic milliseconds. CLOCK_MONOTONIC is system-wide, so the child's start stamp and the
// parent's readings can be compared.
double now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr,
               "startup_probe: %s\nusage: startup_probe [--x N] [--y N] [--colour RRGGBB] "
               "[--timeout-ms N] [--interval-us N] -- program [args...]\n",
               why);
  std::exit(2);
}

// Each option before "--" takes exactly one value. Everything after "--" is the command and its
// arguments.
Options parse_options(int argc, char** argv) {
  Options o;
  int i = 1;
  for (; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--") {
      ++i;
      break;
    }
    // Checked before the key is looked at, so an option with no following value, even an unknown
    // one, is reported as a missing value.
    if (i + 1 >= argc) usage("missing value");
    const char* v = argv[++i];
    if (a == "--x")
      o.x = std::atoi(v);
    else if (a == "--y")
      o.y = std::atoi(v);
    else if (a == "--colour")
      o.colour = std::strtoul(v, nullptr, 16);
    else if (a == "--timeout-ms")
      o.timeout_ms = std::atol(v);
    else if (a == "--interval-us")
      o.interval_us = std::atol(v);
    else
      usage("unknown option");
  }
  for (; i < argc; ++i) o.command.push_back(argv[i]);
  if (o.command.empty()) usage("no program");
  // The null terminator execv needs at the end of the argument array.
  o.command.push_back(nullptr);
  return o;
}

// Channels of a pixel as 0xRRGGBB, whatever the visual's layout.
unsigned long to_rgb(unsigned long pixel, const XImage* image) {
  // Scales each channel to 0 to 255. For a 5-bit red mask 0xF800, shift is 11 and max is 31, so a
  // value of 16 gives 16 * 255 / 31 = 131. A zero mask gives 0.
  auto channel = [pixel](unsigned long mask) {
    if (mask == 0) return 0ul;
    int shift = __builtin_ctzl(mask);
    unsigned long value = (pixel & mask) >> shift;
    unsigned long max = mask >> shift;
    return value * 255 / max;
  };
  return channel(image->red_mask) << 16 | channel(image->green_mask) << 8 |
         channel(image->blue_mask);
}

std::optional<unsigned long> read_pixel(Display* display, Window root, int x, int y) {
  // Grabs a 1 by 1 image of the root window at x, y. A null image counts as no reading.
  XImage* image = XGetImage(display, root, x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return std::nullopt;
  unsigned long rgb = to_rgb(XGetPixel(image, 0, 0), image);
  XDestroyImage(image);
  return rgb;
}

// -1 in the memory fields means the status file had no such line.
struct ProcInfo {
  int ppid = 0;
  std::string name;
  long hwm_kib = -1;
  long rss_kib = -1;
};

// Parses /proc/PID/status line by line. The kB figures are taken as the leading integer by atol.
// Returns nothing if the process is already gone.
std::optional<ProcInfo> read_proc(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  if (!in) return std::nullopt;
  ProcInfo info;
  std::string line;
  while (std::getline(in, line)) {
    // Matches `key` at the start of the line and returns the rest with leading spaces and tabs
    // removed.
    auto value = [&](const char* key) -> std::optional<std::string> {
      std::size_t n = std::strlen(key);
      if (line.compare(0, n, key) != 0) return std::nullopt;
      std::string rest = line.substr(n);
      rest.erase(0, rest.find_first_not_of(" \t"));
      return rest;
    };
    if (auto v = value("Name:")) info.name = *v;
    if (auto v = value("PPid:")) info.ppid = std::atoi(v->c_str());
    if (auto v = value("VmHWM:")) info.hwm_kib = std::atol(v->c_str());
    if (auto v = value("VmRSS:")) info.rss_kib = std::atol(v->c_str());
  }
  return info;
}

// CPU time of the live threads of `pid`, in ms: how much work, beside how long.
double cpu_ms(int pid) {
  // Sums the first field of each thread's schedstat, which is CPU time in nanoseconds. Threads
  // that have already exited are not included.
  double total = 0;
  std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  if (DIR* dir = opendir(tasks.c_str())) {
    while (dirent* entry = readdir(dir)) {
      // Skips "." and "..".
      if (entry->d_name[0] == '.') continue;
      std::ifstream in(tasks + "/" + entry->d_name + "/schedstat");
      double ns = 0;
      if (in >> ns) total += ns / 1e6;
    }
    closedir(dir);
  }
  return total;
}

// Every process below `root`, found through the parent links in /proc.
std::map<int, ProcInfo> descendants(int root) {
  // Snapshots every process first. A directory name counts as a pid only if strtol consumes all of
  // it and the value is positive.
  std::map<int, ProcInfo> all;
  if (DIR* dir = opendir("/proc")) {
    while (dirent* entry = readdir(dir)) {
      char* end = nullptr;
      long pid = std::strtol(entry->d_name, &end, 10);
      if (*end != '\0' || pid <= 0) continue;
      if (auto info = read_proc(static_cast<int>(pid))) all.emplace(static_cast<int>(pid), *info);
    }
    closedir(dir);
  }
  std::map<int, ProcInfo> below;
  bool grew = true;
  // Repeats passes until one adds nothing, so a process listed before its parent is caught on a
  // later pass. The root itself is never included.
  while (grew) {
    grew = false;
    for (auto& [pid, info] : all) {
      if (below.count(pid)) continue;
      if (info.ppid == root || below.count(info.ppid)) {
        below.emplace(pid, info);
        grew = true;
      }
    }
  }
  return below;
}

void sleep_us(long us) {
  // Splits the microseconds into seconds and nanoseconds. If a signal interrupts the sleep, the
  // remaining time is written back to ts and the sleep resumes.
  timespec ts{us / 1000000, (us % 1000000) * 1000};
  while (clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &ts) == EINTR) {
  }
}

// Reaps `pid` within `ms`; returns its wait status, or nothing on time-out.
std::optional<int> wait_for(pid_t pid, long ms) {
  // Polls every 2 ms. A waitpid error also returns nothing, the same as a time-out.
  double until = now_ms() + static_cast<double>(ms);
  for (;;) {
    int status = 0;
    pid_t got = waitpid(pid, &status, WNOHANG);
    if (got == pid) return status;
    if (got < 0) return std::nullopt;
    if (now_ms() > until) return std::nullopt;
    sleep_us(2000);
  }
}

std::string describe_status(int status) {
  // Gives strings such as "exit0" or "signal15".
  if (WIFEXITED(status)) return "exit" + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("signal") + std::to_string(WTERMSIG(status));
  return "unknown";
}

std::string fmt(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2f", v);
  return buffer;
}

}  // namespace

int main(int argc, char** argv) {
  Options options = parse_options(argc, argv);

  Display* display = XOpenDisplay(nullptr);
  if (!display) usage("cannot open the display");
  Window root = DefaultRootWindow(display);
  // Map events of top-level windows reach the root under SubstructureNotify. XSync makes the
  // selection take effect before the program is started.
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, False);
  auto before = read_pixel(display, root, options.x, options.y);
  if (!before) usage("cannot read the screen");
  // If the screen already shows the colour, the page appearing could not be told apart from the
  // start, so the run is refused.
  if (*before == options.colour) usage("the screen already shows the colour");

  // WebKit's helper processes come back to us when their parent ends, so we
  // can see them gone before the next round starts.
  prctl(PR_SET_CHILD_SUBREAPER, 1);

  // Shared anonymous memory, so the start time the child writes after fork is visible to the
  // parent. All reported times are measured from it.
  auto* start = static_cast<double*>(
      mmap(nullptr, sizeof(double), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  if (start == MAP_FAILED) usage("mmap failed");
  *start = 0;

  pid_t pid = fork();
  if (pid < 0) usage("fork failed");
  if (pid == 0) {
    *start = now_ms();
    // execv does no PATH lookup, so the program must be given as a path.
    execv(options.command[0], options.command.data());
    std::perror("exec");
    _exit(127);
  }

  double mapped = -1, first_change = -1, visible = -1;
  Window toplevel = 0;
  // Keeps the last colour seen, so only an actual change sets first_change.
  unsigned long last = *before;
  std::string failure;
  const double deadline = now_ms() + static_cast<double>(options.timeout_ms);
  while (visible < 0) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      // Takes the first mapped window that is not override-redirect as the program's toplevel, and
      // records when it was mapped.
      if (event.type == MapNotify && !event.xmap.override_redirect && toplevel == 0) {
        toplevel = event.xmap.window;
        mapped = now_ms();
      }
    }
    auto pixel = read_pixel(display, root, options.x, options.y);
    double t = now_ms();
    if (pixel && *pixel != last) {
      if (first_change < 0) first_change = t;
      last = *pixel;
    }
    if (pixel && *pixel == options.colour) {
      visible = t;
      break;
    }
    int status = 0;
    // If the program ends first, it is reaped here. pid becomes -1 so no later read or kill
    // targets it.
    if (waitpid(pid, &status, WNOHANG) == pid) {
      failure = "program ended early: " + describe_status(status);
      pid = -1;
      break;
    }
    if (t > deadline) {
      failure = "time-out";
      break;
    }
    sleep_us(options.interval_us);
  }

  std::ostringstream out;
  if (failure.empty()) {
    // Read while the program is still running, so VmHWM is the peak up to the moment the page was
    // seen.
    auto main_info = read_proc(pid);
    double main_cpu = cpu_ms(pid);
    auto below = descendants(pid);
    long helpers_hwm = 0;
    double helpers_cpu = 0;
    std::string helper_names;
    for (auto& [child, info] : below) {
      // A missing figure (-1) adds nothing to the sum but still shows as -1 in the name list.
      helpers_hwm += info.hwm_kib > 0 ? info.hwm_kib : 0;
      helpers_cpu += cpu_ms(child);
      helper_names +=
          (helper_names.empty() ? "" : ",") + info.name + ":" + std::to_string(info.hwm_kib);
    }
    // Every time is relative to the child's start stamp.
    out << "ok visible_ms=" << fmt(visible - *start);
    out << " mapped_ms=" << (mapped < 0 ? "-" : fmt(mapped - *start));
    out << " first_change_ms=" << (first_change < 0 ? "-" : fmt(first_change - *start));
    out << " hwm_kib=" << (main_info ? main_info->hwm_kib : -1);
    out << " rss_kib=" << (main_info ? main_info->rss_kib : -1);
    out << " cpu_ms=" << fmt(main_cpu) << " helpers_cpu_ms=" << fmt(helpers_cpu);
    out << " helpers_hwm_kib=" << helpers_hwm << " helpers=" << below.size() << "[" << helper_names
        << "]";
    if (toplevel) {
      Window ignored_root, child;
      int x = 0, y = 0, rx = 0, ry = 0;
      unsigned w = 0, h = 0, border = 0, depth = 0;
      XGetGeometry(display, toplevel, &ignored_root, &x, &y, &w, &h, &border, &depth);
      // The position comes from translating the window's origin into root coordinates, because
      // XGetGeometry's x and y are relative to the parent.
      XTranslateCoordinates(display, toplevel, root, 0, 0, &rx, &ry, &child);
      char* name = nullptr;
      XFetchName(display, toplevel, &name);
      out << " window=" << w << "x" << h << "+" << rx << "+" << ry << " title=\""
          << (name ? name : "") << "\"";
      if (name) XFree(name);
    }
  }

  // End the program the way a session would, and see every helper gone.
  double stop_start = now_ms();
  std::string ended = "-";
  // pid is -1 here only when the program already ended during sampling.
  if (pid > 0) {
    kill(pid, SIGTERM);
    // Sends SIGTERM first, and SIGKILL only if the program has not exited within 5 s.
    if (auto status = wait_for(pid, 5000)) {
      ended = describe_status(*status);
    } else {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      ended = "killed";
    }
  }
  double stopped = now_ms();
  double helpers_until = stopped + 5000;
  int stragglers = 0;
  for (;;) {
    // With the subreaper flag set, orphaned helpers become this probe's children. Each one reaped
    // is collected and the loop looks again at once. waitpid fails once none are left. Otherwise
    // it polls every 2 ms for up to 5 s.
    pid_t got = waitpid(-1, nullptr, WNOHANG);
    if (got < 0) break;  // no children left
    if (got > 0) continue;
    if (now_ms() > helpers_until) {
      // Only what this probe started is left under it.
      for (auto& [child, info] : descendants(getpid())) {
        kill(child, SIGKILL);
        ++stragglers;
      }
      while (waitpid(-1, nullptr, 0) > 0) {
      }
      break;
    }
    sleep_us(2000);
  }
  out << " stop_ms=" << fmt(stopped - stop_start) << " ended=" << ended;
  if (stragglers) out << " killed_helpers=" << stragglers;

  XCloseDisplay(display);
  // A failure prints "fail" and the reason, followed by whatever figures were gathered, and exits
  // with 1.
  if (!failure.empty()) {
    std::printf("fail %s%s\n", failure.c_str(), out.str().c_str());
    return 1;
  }
  std::printf("%s\n", out.str().c_str());
  return 0;
}
