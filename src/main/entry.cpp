#include "main/entry.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "framework/os/thread.hpp"

namespace shell {

void fatal(std::string_view message, std::source_location where) {
  std::fprintf(stderr, "fatal error at %s:%u: %.*s\n", where.file_name(),
               static_cast<unsigned>(where.line()), static_cast<int>(message.size()),
               message.data());
  std::fflush(nullptr);
  std::_Exit(startup_failure_exit_code);
}

std::variant<fw::Context, ThreadStartFailed, ThreadFailed> run_config_thread(
    std::function<fw::Context()> job, std::size_t stack_size) {
  std::optional<fw::Context> result;
  auto thread = fw::os::Thread::start(config_thread_name, stack_size, [&] {
    try {
      result = job();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "configuration thread failed: %s\n", e.what());
    } catch (...) {
      std::fputs("configuration thread failed\n", stderr);
    }
  });
  if (!thread) {
    const fw::Error& error = thread.error();
    return ThreadStartFailed{error.message + " (os error " + std::to_string(error.code.value()) +
                             ")"};
  }
  thread->join();
  if (!result) return ThreadFailed{};
  return std::move(*result);
}

fw::Context context_or_exit(std::variant<fw::Context, ThreadStartFailed, ThreadFailed> outcome) {
  if (auto* failed = std::get_if<ThreadStartFailed>(&outcome))
    fatal("unable to create thread with 8MiB stack: " + failed->error);
  if (std::holds_alternative<ThreadFailed>(outcome)) {
    std::fprintf(stderr, "%s\n", config_failed_line);
    std::fflush(nullptr);
    std::_Exit(startup_failure_exit_code);
  }
  return std::move(std::get<fw::Context>(outcome));
}

void focus_main_window(const fw::AppHandle& app, std::vector<std::string> /*args*/,
                       std::string /*cwd*/) {
  if (auto window = app.get_window("main")) (void)window->set_focus();
}

}  // namespace shell
