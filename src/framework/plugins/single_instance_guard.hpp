// What both platform forms of the single-instance guard share: the checks
// before listening and the listener's life, which ends with the exit event.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "framework/plugins/single_instance.hpp"

namespace fw::plugins::single_instance_detail {

template <class Listener>
class GuardPlugin : public Plugin {
 public:
  GuardPlugin(SingleInstanceCallback callback, Options options)
      : callback_(callback), options_(options) {}

  std::string_view name() const override { return "single-instance"; }

  Result<void> initialize(const AppHandle& app, const nlohmann::ordered_json*) final {
    if (!callback_) return make_error("the single-instance guard needs a callback");
    if (listener_) return make_error("the single-instance guard is already listening");
    if (!app.core()->event_loop) return make_error("the single-instance guard needs an event loop");
    return listen(app);
  }

  void on_event(const AppHandle&, RunEvent event) override {
    if (event == RunEvent::Exit) listener_.reset();
  }

 protected:
  // Hands over and ends the process when another instance runs; otherwise
  // sets listener_, or fails when it cannot listen.
  virtual Result<void> listen(const AppHandle& app) = 0;

  SingleInstanceCallback callback_;
  Options options_;
  std::unique_ptr<Listener> listener_;
};

}  // namespace fw::plugins::single_instance_detail
