/*
 * Out-of-line parts of AppHandle and WindowBuilder: window lookup and registration in the shared
 * core under windows_mutex, plug-in components read from managed state, and the fatal setup path.
 */
#include <cstdio>
#include <cstdlib>

#include "framework/app.hpp"

namespace fw {

std::optional<Window> AppHandle::get_window(std::string_view label) const {
  // The map is shared by every handle clone, so lookups hold the same mutex as registration.
  std::lock_guard lock(core_->windows_mutex);
  auto it = core_->windows.find(label);
  if (it == core_->windows.end()) return std::nullopt;
  return Window(it->second);
}

void AppHandle::restart() const {
  if (core_->restart) core_->restart();
  // Reached when no restart function was set or when it came back; the process aborts in either
  // case.
  std::fputs("restart is not available\n", stderr);
  std::abort();
}

std::shared_ptr<Opener> AppHandle::opener() const {
  auto* component = try_state<OpenerComponent>();
  // A plug-in that never registered its component yields null rather than aborting.
  return component ? component->opener : nullptr;
}

std::shared_ptr<Updater> AppHandle::updater() const {
  auto* component = try_state<UpdaterComponent>();
  return component ? component->updater : nullptr;
}

WindowBuilder::WindowBuilder(const AppHandle& app, std::string label, std::string app_page)
    : app_(app) {
  options_.label = std::move(label);
  options_.app_page = std::move(app_page);
}

WindowBuilder& WindowBuilder::title(std::string title) {
  options_.title = std::move(title);
  return *this;
}

WindowBuilder& WindowBuilder::inner_size(double width, double height) {
  options_.inner_width = width;
  options_.inner_height = height;
  return *this;
}

WindowBuilder& WindowBuilder::on_new_window(NewWindowHook hook) {
  options_.on_new_window = std::move(hook);
  return *this;
}

WindowBuilder& WindowBuilder::on_navigation(NavigationHook hook) {
  options_.on_navigation = std::move(hook);
  return *this;
}

Result<Window> WindowBuilder::build() {
  auto& core = *app_.core();
  if (!core.window_factory) return make_error("no window system");
  {
    std::lock_guard lock(core.windows_mutex);
    if (core.windows.count(options_.label))
      return make_error("a window labelled '" + options_.label + "' already exists");
  }
  // The label is copied first because options_ is moved into create() and is left moved-from
  // afterwards.
  std::string label = options_.label;
  auto created = core.window_factory->create(std::move(options_));
  if (!created) return created.error();
  // The factory runs outside the lock, and the window is registered only after it has been
  // created.
  std::lock_guard lock(core.windows_mutex);
  core.windows.emplace(label, created.value());
  return Window(created.value());
}

void run_setup(const SetupHook& hook, const AppHandle& app) {
  if (!hook) return;
  if (auto result = hook(app); !result) {
    std::fprintf(stderr, "Failed to setup app: %s\n", result.error().message.c_str());
    // _Exit flushes nothing, so every open output stream is flushed here first.
    std::fflush(nullptr);
    // Other threads may be running already: end without running destructors.
    std::_Exit(setup_failure_exit_code);
  }
}

}  // namespace fw
