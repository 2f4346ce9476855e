// The updater plug-in: builds the updater component from the "updater"
// plug-in settings, {"endpoints": [...], "pubkey": "..."}, and registers it
// as fw::UpdaterComponent.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"
#include "framework/updater.hpp"

namespace fw::plugins {

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // release manifest addresses, tried in order
  std::string pubkey;                  // verifies downloaded packages
};

// Absent settings and absent keys read as empty; any other shape is an error.
Result<UpdaterSettings> parse_updater_settings(const nlohmann::ordered_json* settings);

// Without an endpoint every check fails; without a public key nothing is
// verified, so every download fails. This build carries no network client,
// so with endpoints and a key configured it still fails, and says why.
class ConfiguredUpdater final : public Updater {
 public:
  explicit ConfiguredUpdater(UpdaterSettings settings) : settings_(std::move(settings)) {}

  Result<std::optional<UpdateRecord>> check() override;
  Result<std::vector<std::uint8_t>> download(const UpdateRecord& record, DownloadProgress on_chunk,
                                             DownloadFinished on_finish) override;
  Result<void> install(const UpdateRecord& record, std::vector<std::uint8_t> package) override;

 private:
  UpdaterSettings settings_;
};

class UpdaterPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "updater"; }
  Result<void> initialize(const AppHandle& app, const nlohmann::ordered_json* settings) override;
};

inline std::unique_ptr<Plugin> updater_plugin() { return std::make_unique<UpdaterPlugin>(); }

}  // namespace fw::plugins
