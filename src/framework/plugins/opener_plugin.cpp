#include "framework/plugins/opener_plugin.hpp"

namespace fw::plugins {

namespace {

// A page may ask for an address at any time; only one address is opened per
// input of the user's, and only shortly after it.
class UserGatedOpener final : public Opener {
 public:
  UserGatedOpener(std::shared_ptr<Opener> inner, std::shared_ptr<UserActivation> input)
      : inner_(std::move(inner)), input_(std::move(input)) {}

  Result<void> open_url(std::string_view address, std::optional<std::string> with) override {
    if (!input_->consume(UserActivation::Clock::now()))
      return make_error("not opened: no recent input of the user's asked for it");
    return inner_->open_url(address, std::move(with));
  }

 private:
  std::shared_ptr<Opener> inner_;
  std::shared_ptr<UserActivation> input_;
};

class OpenerPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "opener"; }
  Result<void> initialize(const AppHandle& app, const nlohmann::ordered_json*) override {
    if (!app.manage(OpenerComponent{
            std::make_shared<UserGatedOpener>(system_opener(), app.core()->opener_input)}))
      return make_error("an opener is already registered");
    return {};
  }
};

}  // namespace

std::unique_ptr<Plugin> opener_plugin() { return std::make_unique<OpenerPlugin>(); }

}  // namespace fw::plugins
