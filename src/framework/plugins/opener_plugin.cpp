#include "framework/plugins/opener_plugin.hpp"

namespace fw::plugins {

namespace {

class OpenerPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "opener"; }
  Result<void> initialize(const AppHandle& app, const nlohmann::ordered_json*) override {
    if (!app.manage(OpenerComponent{system_opener()}))
      return make_error("an opener is already registered");
    return {};
  }
};

}  // namespace

std::unique_ptr<Plugin> opener_plugin() { return std::make_unique<OpenerPlugin>(); }

}  // namespace fw::plugins
