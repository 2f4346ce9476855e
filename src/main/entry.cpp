/*
 * Start-up helpers: building the context on a dedicated thread, turning its failure into a report
 * and exit code 101, and focusing the main window for the single-instance callback.
 */
#include "main/entry.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "framework/os/thread.hpp"

namespace shell {

void fatal(std::string_view message, const char* file, unsigned line) {
  std::fprintf(stderr, "fatal error at %s:%u: %.*s\n", file, line, static_cast<int>(message.size()),
               message.data());
  // Flushes every stdio stream first, since std::_Exit leaves buffers unwritten.
  std::fflush(nullptr);
  std::_Exit(startup_failure_exit_code);
}

fw::Result<fw::Context> run_config_thread(std::function<fw::Context()> job,
                                          std::size_t stack_size) {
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
    // A failed start always gets a non-zero code, so context_or_exit can tell it from a failed
    // job, whose error carries none.
    auto code =
        error.code ? error.code : std::make_error_code(std::errc::resource_unavailable_try_again);
    return fw::make_error(error.message + " (os error " + std::to_string(error.code.value()) + ")",
                          code);
  }
  // Joined before result is read: the job writes it by reference from the other thread.
  thread->join();
  if (!result) return fw::make_error(config_failed_line);
  return std::move(*result);
}

fw::Context context_or_exit(fw::Result<fw::Context> outcome) {
  if (outcome) return std::move(outcome).value();
  // Only a failed thread start carries a code, and it ends in fatal with its source position.
  if (outcome.error().code)
    fatal("unable to create thread with 8MiB stack: " + outcome.error().debug());
  std::fprintf(stderr, "%s\n", config_failed_line);
  std::fflush(nullptr);
  std::_Exit(startup_failure_exit_code);
}

void focus_main_window(const fw::AppHandle& app, std::vector<std::string> /*args*/,
                       std::string /*cwd*/) {
  if (auto window = app.get_window("main")) (void)window->set_focus();
}

}  // namespace shell
