// A tiny application around the single-instance guard, launched by the tests.
// It appends one JSON line per thing that happens to $SI_PROBE_LOG:
//   {"event":"first","pid":N}            it became the first instance
//   {"event":"handover","args":[...],"cwd":"...","main_thread":true}
//   {"event":"error","message":"..."}    initialisation failed (exit code 3)
//   {"event":"exit","pid":N}             the exit event was delivered
// SIGTERM ends the event loop; it also ends by itself after a while, so a
// broken test never leaves it behind.
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "framework/app.hpp"
#include "framework/gtk/event_loop.hpp"
#include "framework/plugins/single_instance.hpp"

extern char** environ;

namespace {

std::string log_path;

void log_line(const nlohmann::json& entry) {
  std::string line = entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  int fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) std::_Exit(4);
  // One write per line with O_APPEND: lines of several probes never interleave.
  if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::_Exit(4);
  ::close(fd);
}

void on_second_launch(const fw::AppHandle&, std::vector<std::string> args, std::string cwd) {
  bool main_thread = ::gettid() == ::getpid() && g_main_context_is_owner(g_main_context_default());
  log_line({{"event", "handover"}, {"args", args}, {"cwd", cwd}, {"main_thread", main_thread}});
}

// Lists the descriptors that a child process of ours inherits.
void report_inherited_fds(const char* report) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, report, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  char ls[] = "/bin/ls";
  char flag[] = "-l";
  char dir[] = "/proc/self/fd/";
  char* argv[] = {ls, flag, dir, nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, ls, &actions, nullptr, argv, environ) == 0) ::waitpid(pid, nullptr, 0);
  posix_spawn_file_actions_destroy(&actions);
}

long long env_number(const char* name, long long fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::strtoll(text, nullptr, 10) : fallback;
}

// Lets several probes reach the guard at the same instant (CLOCK_REALTIME, ns).
void wait_for_start(long long start_ns) {
  auto now = [] {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
  };
  while (now() < start_ns - 2000000) ::usleep(500);
  while (now() < start_ns) {
  }
}

}  // namespace

int main() {
  const char* log = std::getenv("SI_PROBE_LOG");
  if (!log) return 2;
  log_path = log;
  const char* id = std::getenv("SI_PROBE_ID");

  // SIGTERM must end the loop cleanly as soon as "first" is logged.
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  auto quit = [](gpointer data) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop*>(data));
    return G_SOURCE_REMOVE;
  };
  g_unix_signal_add(SIGTERM, quit, loop);
  g_timeout_add(static_cast<guint>(env_number("SI_PROBE_LIFETIME_MS", 30000)), quit, loop);

  auto core = std::make_shared<fw::AppCore>(id ? id : "com.ketra.si-probe");
  core->event_loop = fw::gtk::main_context_loop();
  fw::AppHandle app(core);
  fw::plugins::single_instance_detail::Options options;
  options.read_timeout = std::chrono::milliseconds(env_number("SI_PROBE_READ_TIMEOUT_MS", 5000));
  options.handover_timeout =
      std::chrono::milliseconds(env_number("SI_PROBE_HANDOVER_TIMEOUT_MS", 10000));
  auto guard = fw::plugins::single_instance_detail::make(&on_second_launch, options);
  wait_for_start(env_number("SI_PROBE_START_AT_NS", 0));
  auto started = guard->initialize(app, nullptr);
  if (!started) {
    log_line({{"event", "error"}, {"message", started.error().message}});
    return 3;
  }
  log_line({{"event", "first"}, {"pid", ::getpid()}});
  if (const char* report = std::getenv("SI_PROBE_FD_REPORT")) report_inherited_fds(report);

  g_main_loop_run(loop);
  g_main_loop_unref(loop);

  guard->on_event(app, fw::RunEvent::Exit);
  log_line({{"event", "exit"}, {"pid", ::getpid()}});
  return 0;
}
