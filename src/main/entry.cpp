#include "main/entry.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace shell {

void fatal(std::string_view message, std::source_location where) {
  std::fprintf(stderr, "fatal error at %s:%u: %.*s\n", where.file_name(),
               static_cast<unsigned>(where.line()), static_cast<int>(message.size()),
               message.data());
  std::fflush(nullptr);
  std::_Exit(startup_failure_exit_code);
}

namespace {
struct ConfigJob {
  std::function<fw::Context()> job;
  std::optional<fw::Context> result;
};

void* config_thread_main(void* data) {
  auto* work = static_cast<ConfigJob*>(data);
  pthread_setname_np(pthread_self(), config_thread_name);
  try {
    work->result = work->job();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "configuration thread failed: %s\n", e.what());
  } catch (...) {
    std::fputs("configuration thread failed\n", stderr);
  }
  return nullptr;
}
}  // namespace

std::variant<fw::Context, ThreadStartFailed, ThreadFailed> run_config_thread(
    std::function<fw::Context()> job, std::size_t stack_size) {
  ConfigJob work{std::move(job), std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int error = pthread_attr_setstacksize(&attr, stack_size);
  pthread_t thread;
  if (error == 0) error = pthread_create(&thread, &attr, config_thread_main, &work);
  pthread_attr_destroy(&attr);
  if (error != 0)
    return ThreadStartFailed{std::strerror(error) + std::string(" (os error ") +
                             std::to_string(error) + ")"};
  pthread_join(thread, nullptr);
  if (!work.result) return ThreadFailed{};
  return std::move(*work.result);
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
