/*
 * Builds the fw::Context from constants compiled in under kp::config. It fills in identity, build
 * and bundle settings, and an "updater" plug-in entry with endpoints and public key. It adds
 * package metadata with a parsed version, the command authority from the permission data, the
 * default window icon and the given assets.
 */
#include "main/app_context.hpp"

#include <memory>
#include <stdexcept>

#include "app_config_data.hpp"
#include "framework/authority.hpp"
#include "permission_data.hpp"

namespace shell {

namespace {
std::string text(std::string_view view) { return std::string(view); }

// Copies each view into an owned string, keeping their order.
std::vector<std::string> texts(const std::vector<std::string_view>& views) {
  return {views.begin(), views.end()};
}
}  // namespace

fw::Context create_app_context(fw::Assets assets) {
  fw::Config config;
  config.identity.product_name = text(kp::config::product_name);
  config.identity.version = text(kp::config::version);
  config.identity.identifier = text(kp::config::identifier);
  config.build.frontend_dist = text(kp::config::frontend_dist);
  config.build.additional_watch_folders = texts(kp::config::additional_watch_folders);
  config.bundle.icons = texts(kp::config::bundle_icons);
  // No window, no content-security policy and no capability: the defaults.

  nlohmann::ordered_json updater = nlohmann::ordered_json::object();
  // The endpoints key is an array even when no endpoint is compiled in, since each one is appended
  // to it.
  updater["endpoints"] = nlohmann::ordered_json::array();
  for (auto endpoint : kp::config::updater_endpoints)
    updater["endpoints"].push_back(text(endpoint));
  updater["pubkey"] = text(kp::config::updater_pubkey);
  config.plugins.emplace("updater", std::move(updater));

  // Moved onto the heap here; context.assets takes ownership of the box at the end.
  auto boxed_assets = std::make_unique<fw::Assets>(std::move(assets));

  fw::PackageInfo package;
  package.name = text(kp::config::product_name);
  auto version = fw::SemVer::parse(kp::config::version);
  // Unreachable with a valid constant. Thrown, not aborted, so that the
  // configuration thread reports it as a failed creation with exit code 101.
  if (!version) throw std::logic_error("the compiled-in version is not a semantic version");
  package.version = *version;
  package.authors = text(kp::config::package_authors);
  package.description = text(kp::config::package_description);
  package.package_name = text(kp::config::package_name);

  // The authority is shared and read-only: manifests and resolved permissions are moved into it
  // once.
  auto permissions = kp::config::permission_data();
  auto authority = std::make_shared<const fw::CommandAuthority>(std::move(permissions.manifests),
                                                                std::move(permissions.resolved));

  fw::Context context;
  context.config = std::move(config);
  context.package = std::move(package);
  // The compiled-in RGBA bytes are taken as a 32-by-32 image.
  context.default_window_icon = fw::Icon{kp::config::default_window_icon_rgba, 32, 32};
  context.authority = std::move(authority);
  context.assets = std::move(boxed_assets);
  return context;
}

}  // namespace shell
