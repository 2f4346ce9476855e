// The GTK layer's application: window-system start, plug-ins, setup hook,
// event loop and the run events around it.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "framework/app.hpp"
#include "framework/gtk/event_loop.hpp"
#include "framework/gtk/main_thread.hpp"
#include "framework/gtk/webview_window.hpp"
#include "framework/os/command_line.hpp"

namespace fw {

struct App::Impl {
  std::shared_ptr<AppCore> core;
  Context context;
  std::vector<std::unique_ptr<Plugin>> plugins;
  SetupHook setup;
  RunEventHandler on_event;
  std::vector<std::string> argv;  // for a restart
  GMainLoop* loop = nullptr;
  bool exit_requested = false;
  bool restart_after_exit = false;

  AppHandle handle() const { return AppHandle(core); }

  void deliver(RunEvent event) {
    AppHandle app = handle();
    if (on_event) on_event(app, event);
    for (auto& plugin : plugins) plugin->on_event(app, event);
  }

  // Main thread: ask once, then end. A dialog may be running a loop of its
  // own inside ours, so the end does not wait for ours to return.
  void begin_exit() {
    if (exit_requested) return;
    exit_requested = true;
    deliver(RunEvent::ExitRequested);
    if (loop) g_main_loop_quit(loop);
    finish();
  }

  [[noreturn]] void finish() {
    gtk::mark_loop_closed();
    deliver(RunEvent::Exit);

    std::fflush(nullptr);
    if (restart_after_exit && !argv.empty()) {
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      execv("/proc/self/exe", args.data());
    }
    // Detached threads may still be running: end without running destructors.
    std::_Exit(0);
  }
};

namespace {

// The impl outlives everything: the process ends inside the loop.
App::Impl* running = nullptr;

gboolean on_signal(gpointer) {
  if (running) running->begin_exit();
  return G_SOURCE_CONTINUE;
}

}  // namespace

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

Result<App> Builder::build(Context context) {
  // A write to a backend that has gone must be an error, not the end of us.
  std::signal(SIGPIPE, SIG_IGN);

  const std::string identifier = context.config.identity.identifier;
  g_set_prgname(context.package.package_name.empty() ? identifier.c_str()
                                                     : context.package.package_name.c_str());
  if (context.config.identity.product_name)
    g_set_application_name(context.config.identity.product_name->c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    return make_error(std::string("failed to initialise the window system: cannot open display '") +
                      (display ? display : "") + "'");
  }

  auto impl = std::make_unique<App::Impl>();
  impl->core = std::make_shared<AppCore>(identifier);
  impl->context = std::move(context);
  impl->plugins = std::move(plugins_);
  impl->setup = std::move(setup_);
  impl->argv = os::own_command_line();

  auto system = std::make_shared<gtk::WindowSystem>();
  system->assets = impl->context.assets.get();
  system->icon = impl->context.default_window_icon;
  App::Impl* raw = impl.get();
  system->opener_input = impl->core->opener_input;
  system->on_window_closed = [raw](const std::string& label) {
    bool last;
    {
      std::lock_guard lock(raw->core->windows_mutex);
      raw->core->windows.erase(label);
      last = raw->core->windows.empty();
    }
    if (last) raw->begin_exit();
  };
  system->commands = gtk::command_channel(impl->context.authority);
  impl->core->window_factory = gtk::make_window_factory(system);
  impl->core->event_loop = gtk::main_context_loop();
  impl->core->restart = [raw] {
    gtk::post_to_main([raw] {
      raw->restart_after_exit = true;
      raw->begin_exit();
    });
    // The caller does not come back: the process is replaced.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  };

  AppHandle handle = impl->handle();
  for (auto& plugin : impl->plugins) {
    auto it = impl->context.config.plugins.find(std::string(plugin->name()));
    const nlohmann::ordered_json* settings =
        it == impl->context.config.plugins.end() ? nullptr : &it->second;
    if (auto result = plugin->initialize(handle, settings); !result)
      return make_error("plug-in " + std::string(plugin->name()) +
                        " failed to initialise: " + result.error().message);
  }
  return App(std::move(impl));
}

App::App(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
App::App(App&&) noexcept = default;
App& App::operator=(App&&) noexcept = default;
App::~App() = default;

AppHandle App::handle() const { return impl_->handle(); }

void App::run(RunEventHandler on_event) {
  Impl* impl = impl_.release();  // lives until the process ends
  running = impl;
  impl->on_event = std::move(on_event);
  impl->loop = g_main_loop_new(nullptr, FALSE);
  g_unix_signal_add(SIGINT, on_signal, nullptr);
  g_unix_signal_add(SIGTERM, on_signal, nullptr);

  gtk::post_to_main([impl] {
    run_setup(impl->setup, impl->handle());
    impl->deliver(RunEvent::Ready);
  });

  g_main_loop_run(impl->loop);
  impl->finish();
}

}  // namespace fw
