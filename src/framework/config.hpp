// The configuration record the application is built from, and the context
// that carries it into the builder.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "framework/assets.hpp"
#include "framework/semver.hpp"

namespace fw {

class CommandAuthority;

struct IdentityConfig {
  std::optional<std::string> schema;
  std::optional<std::string> product_name;
  std::optional<std::string> main_binary_name;
  std::optional<std::string> version;
  std::string identifier;
};

struct BuildConfig {
  std::optional<std::string> frontend_dist;  // folder the assets come from
  std::optional<std::string> dev_url;
  std::optional<std::string> runner;
  std::optional<std::string> before_dev_command;
  std::optional<std::string> before_build_command;
  std::optional<std::string> before_bundle_command;
  std::optional<std::vector<std::string>> features;
  std::vector<std::string> additional_watch_folders;
  bool remove_unused_commands = false;
};

struct WindowConfig {
  std::string label;
  std::string url;
  std::string title;
  double width = 800, height = 600;
};

enum class PagePattern { Plain, Isolated };

struct AssetProtocolConfig {
  bool enable = false;
  std::vector<std::string> scope;
};

struct SecurityConfig {
  std::optional<std::string> csp;
  std::optional<std::string> dev_csp;
  std::optional<std::map<std::string, std::string>> headers;
  std::vector<std::string> capabilities;
  PagePattern pattern = PagePattern::Plain;
  bool freeze_prototype = false;
  AssetProtocolConfig asset_protocol;
  bool keep_asset_csp_unmodified = false;
};

struct TrayIconConfig {
  std::string icon_path;
};

struct AppSettings {
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  std::optional<TrayIconConfig> tray_icon;
  bool global_page_api = false;
  bool macos_private_api = false;
  bool gtk_app_id = false;
};

struct WindowsBundleConfig {
  std::optional<std::string> digest_algorithm;
  std::optional<std::string> certificate_thumbprint;
  std::optional<std::string> timestamp_url;
  std::optional<std::string> fixed_webview_runtime_path;
  std::optional<nlohmann::json> wix;
  std::optional<nlohmann::json> nsis;
  std::optional<std::string> sign_command;
};

struct BundleConfig {
  bool active = false;
  std::vector<std::string> targets;
  bool create_updater_artifacts = false;
  std::vector<std::string> icons;
  std::optional<std::string> publisher, homepage, copyright, license, license_file, category,
      short_description, long_description;
  std::optional<std::vector<std::string>> resources;
  std::optional<nlohmann::json> file_associations;
  std::optional<std::vector<std::string>> external_binaries;
  WindowsBundleConfig windows;
};

struct Config {
  IdentityConfig identity;
  BuildConfig build;
  AppSettings app;
  BundleConfig bundle;
  // Plug-in name to its settings; ordered_json keeps the keys as written.
  std::map<std::string, nlohmann::ordered_json> plugins;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;  // the name the executable is packaged under
};

// RGBA, rows one after another; refers to constant bytes, never copies them.
struct Icon {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0, height = 0;
};

struct Context {
  Config config;
  PackageInfo package;
  Icon default_window_icon;
  std::unique_ptr<Assets> assets;
  std::shared_ptr<const CommandAuthority> authority;
};

}  // namespace fw
