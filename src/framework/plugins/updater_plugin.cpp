/*
 * Reads the updater settings into endpoints and a public key, then registers a ConfiguredUpdater
 * built from them as the application's updater component. Its check, download and install return
 * errors in every case, and they name a missing endpoint or key when that is the cause.
 */
#include "framework/plugins/updater_plugin.hpp"

namespace fw::plugins {

Result<UpdaterSettings> parse_updater_settings(const nlohmann::ordered_json* settings) {
  UpdaterSettings parsed;
  // A null pointer means no settings at all and yields empty endpoints and key, not an error.
  if (!settings) return parsed;
  if (!settings->is_object()) return make_error("updater settings: expected an object");

  if (auto endpoints = settings->find("endpoints"); endpoints != settings->end()) {
    if (!endpoints->is_array())
      return make_error("updater settings: \"endpoints\" is not an array");
    // Every element must be a string; one bad element, as in ["a", 1], fails the whole parse.
    for (const auto& endpoint : *endpoints) {
      if (!endpoint.is_string())
        return make_error("updater settings: \"endpoints\" holds a value that is not a string");
      parsed.endpoints.push_back(endpoint.get<std::string>());
    }
  }
  if (auto pubkey = settings->find("pubkey"); pubkey != settings->end()) {
    if (!pubkey->is_string()) return make_error("updater settings: \"pubkey\" is not a string");
    parsed.pubkey = pubkey->get<std::string>();
  }
  return parsed;
}

Result<std::optional<UpdateRecord>> ConfiguredUpdater::check() {
  if (settings_.endpoints.empty()) return make_error("no update endpoint is configured");
  return make_error("this build cannot fetch release manifests");
}

Result<std::vector<std::uint8_t>> ConfiguredUpdater::download(const UpdateRecord& /*record*/,
                                                              DownloadProgress /*on_chunk*/,
                                                              DownloadFinished /*on_finish*/) {
  if (settings_.pubkey.empty())
    return make_error("no public key is configured, so no package can be verified");
  return make_error("this build cannot download packages");
}

Result<void> ConfiguredUpdater::install(const UpdateRecord& /*record*/,
                                        std::vector<std::uint8_t> /*package*/) {
  return make_error("this build cannot install packages");
}

Result<void> UpdaterPlugin::initialize(const AppHandle& app,
                                       const nlohmann::ordered_json* settings) {
  auto parsed = parse_updater_settings(settings);
  if (!parsed) return parsed.error();
  auto updater = std::make_shared<ConfiguredUpdater>(std::move(parsed.value()));
  // When manage reports false, an updater component is already there, so this plug-in fails
  // instead of replacing it.
  if (!app.manage(UpdaterComponent{std::move(updater)}))
    return make_error("an updater component is already registered");
  return {};
}

}  // namespace fw::plugins
