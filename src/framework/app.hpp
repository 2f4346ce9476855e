// The application: builder with plug-ins and a setup hook, the clonable
// handle that everything else holds, and the event loop.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/config.hpp"
#include "framework/event_loop.hpp"
#include "framework/opener.hpp"
#include "framework/paths.hpp"
#include "framework/result.hpp"
#include "framework/run_event.hpp"
#include "framework/state.hpp"
#include "framework/tasks.hpp"
#include "framework/updater.hpp"
#include "framework/user_activation.hpp"
#include "framework/window.hpp"

namespace fw {

// Shared by every handle clone. Each part is safe to use from any thread.
struct AppCore {
  explicit AppCore(std::string identifier) : paths(identifier), identifier(std::move(identifier)) {}

  PathResolver paths;
  std::string identifier;
  StateMap state;
  TaskRuntime tasks;
  std::shared_ptr<WindowFactory> window_factory;
  std::shared_ptr<EventLoop> event_loop;  // the main thread's; set before plug-ins start
  std::function<void()> restart;          // replaces the process; does not return
  // The user's latest input in any window, as the opener may answer it:
  // the system browser opens only for what the user did.
  std::shared_ptr<UserActivation> opener_input =
      std::make_shared<UserActivation>(UserActivation::opener_lifetime);

  std::mutex windows_mutex;
  std::map<std::string, std::shared_ptr<NativeWindow>, std::less<>> windows;
};

class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

  template <class T>
  bool manage(T value) const {
    return core_->state.manage(std::move(value));
  }
  template <class T, class... Args>
  bool emplace_state(Args&&... args) const {
    return core_->state.emplace<T>(std::forward<Args>(args)...);
  }
  // Required lookup: aborts when T was never registered.
  template <class T>
  T& state() const {
    return core_->state.get<T>();
  }
  // Optional lookup.
  template <class T>
  T* try_state() const {
    return core_->state.try_get<T>();
  }

  const PathResolver& path() const { return core_->paths; }
  const std::string& identifier() const { return core_->identifier; }

  std::optional<Window> get_window(std::string_view label) const;
  void spawn(std::function<void()> task) const { core_->tasks.spawn(std::move(task)); }
  [[noreturn]] void restart() const;

  // Components that plug-ins register; null when the plug-in is absent.
  std::shared_ptr<Opener> opener() const;
  std::shared_ptr<Updater> updater() const;

  const std::shared_ptr<AppCore>& core() const { return core_; }

 private:
  std::shared_ptr<AppCore> core_;
};

// How plug-ins register their components in the managed state.
struct OpenerComponent {
  std::shared_ptr<Opener> opener;
};
struct UpdaterComponent {
  std::shared_ptr<Updater> updater;
};

class WindowBuilder {
 public:
  WindowBuilder(const AppHandle& app, std::string label, std::string app_page);
  WindowBuilder& title(std::string title);
  WindowBuilder& inner_size(double width, double height);
  WindowBuilder& on_new_window(NewWindowHook hook);
  WindowBuilder& on_navigation(NavigationHook hook);
  Result<Window> build();

 private:
  AppHandle app_;
  WindowOptions options_;
};

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  // `settings` is the plug-in's entry of the configuration, if it has one.
  virtual Result<void> initialize(const AppHandle& app, const nlohmann::ordered_json* settings) = 0;
  virtual void on_event(const AppHandle& /*app*/, RunEvent /*event*/) {}
};

using SetupHook = std::function<Result<void>(const AppHandle&)>;
using RunEventHandler = std::function<void(const AppHandle&, RunEvent)>;

inline constexpr int setup_failure_exit_code = 101;

// Runs the setup hook. A failure it returns is fatal: "Failed to setup app: "
// and the failure's text go to standard error and the process ends with
// setup_failure_exit_code.
void run_setup(const SetupHook& hook, const AppHandle& app);

class App;

class Builder {
 public:
  Builder() = default;
  Builder& plugin(std::unique_ptr<Plugin> plugin);
  Builder& setup(SetupHook hook);
  // Initialises the window system, then the plug-ins in registration order.
  Result<App> build(Context context);

 private:
  std::vector<std::unique_ptr<Plugin>> plugins_;
  SetupHook setup_;
};

class App {
 public:
  App(App&&) noexcept;
  App& operator=(App&&) noexcept;
  ~App();
  AppHandle handle() const;
  // Runs the event loop; the process ends inside it.
  [[noreturn]] void run(RunEventHandler on_event);

  struct Impl;

 private:
  friend class Builder;
  explicit App(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace fw
