// The process entry: plug-ins, setup hook, configuration thread, event loop.
#include "app_config_data.hpp"
#include "framework/plugins/opener_plugin.hpp"
#include "framework/plugins/single_instance.hpp"
#include "framework/plugins/updater_plugin.hpp"
#include "main/app_context.hpp"
#include "main/backend_process.hpp"
#include "main/entry.hpp"
#include "main/setup.hpp"

namespace shell {
namespace {

[[noreturn]] void run_shell() {
  fw::Builder builder;
  builder.plugin(fw::plugins::single_instance_plugin(&focus_main_window));
  builder.plugin(fw::plugins::opener_plugin());
  builder.plugin(fw::plugins::updater_plugin());
  // Plug-ins and the setup hook go to the builder before the context is made.
  builder.setup(&setup_app);

  // The context is made on its own thread with the 8 MiB stack; any failure there exits with 101
  // before the builder builds.
  auto context = context_or_exit(
      run_config_thread([] { return create_app_context(kp::config::embedded_assets()); }));
  auto app = builder.build(std::move(context));
  if (!app) fatal("could not start Ketra Palvo: " + app.error().debug());
  // on_run_event writes "stop" to the backend's input when the loop reports Exit.
  app->run(&on_run_event);
}

}  // namespace
}  // namespace shell

int main() { shell::run_shell(); }
