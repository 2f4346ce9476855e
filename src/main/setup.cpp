/*
 * Builds the window "main" with hooks for navigation and new-window requests, registers the
 * Backend state, makes sure the data folder exists, and starts the backend on a spawned task. The
 * one BackendOrigin is shared: the navigation hook reads it under its mutex, and the same object
 * is handed to start_backend. Any failure before the spawn returns as the setup's error.
 */
#include "main/setup.hpp"

#include <filesystem>
#include <memory>
#include <system_error>

#include "main/backend_process.hpp"
#include "main/backend_state.hpp"
#include "main/navigation_policy.hpp"

namespace shell {

fw::Result<void> setup_app(const fw::AppHandle& app) {
  auto backend_origin = std::make_shared<BackendOrigin>();
  // Each hook moves its own handle into its lambda, so two copies are taken from the same handle.
  fw::AppHandle for_new_window = app;
  fw::AppHandle for_navigation = app;

  auto window =
      fw::WindowBuilder(app, "main", "index.html")
          .title("Ketra Palvo")
          .inner_size(1150, 800)
          .on_new_window([app = std::move(for_new_window)](const url::Url& address,
                                                           const fw::NewWindowFeatures& features) {
            return handle_new_window(app, address, features);
          })
          .on_navigation(
              [app = std::move(for_navigation), backend_origin](const url::Url& address) {
                return allow_navigation(app, *backend_origin, address);
              })
          .build();
  if (!window) return window.error();

  app.emplace_state<Backend>();

  auto data_dir = app.path().app_data_dir();
  if (!data_dir) return data_dir.error();
  // The non-throwing overload is used so that a failure becomes an error naming the folder; a
  // folder that already exists is not an error.
  std::error_code error;
  std::filesystem::create_directories(*data_dir, error);
  if (error) return fw::make_error(data_dir->string() + ": " + error.message());

  auto resources = app.path().resource_dir();
  if (!resources) return resources.error();
  auto backend_path = *resources / "python" / (std::string("ketra-palvo") + fw::executable_suffix);

  // The task owns everything it uses: the window, folder, path and shared origin are moved in, and
  // the handle is copied.
  app.spawn([app, window = std::move(window.value()), data_dir = std::move(data_dir.value()),
             backend_path = std::move(backend_path), backend_origin]() mutable {
    start_backend(std::move(app), std::move(window), std::move(data_dir), std::move(backend_path),
                  std::move(backend_origin));
  });
  return {};
}

}  // namespace shell
