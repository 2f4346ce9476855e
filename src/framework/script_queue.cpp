/*
 * Holds scripts submitted during a main-frame load and hands them back in submission order when it
 * ends. A refusal releases them only when its address matches the window's own requested
 * navigation.
 */
#include "framework/script_queue.hpp"

#include <utility>

namespace fw {

void ScriptQueue::load_requested(std::string address) {
  loading_ = true;
  requested_ = std::move(address);
}

void ScriptQueue::load_started() { loading_ = true; }

std::optional<std::string> ScriptQueue::submit(std::string script) {
  if (!loading_) return script;
  held_.push_back(std::move(script));
  return std::nullopt;
}

std::vector<std::string> ScriptQueue::load_finished() {
  loading_ = false;
  requested_.reset();
  return std::exchange(held_, {});
}

std::vector<std::string> ScriptQueue::load_refused(std::string_view address) {
  if (!requested_ || *requested_ != address) return {};
  return load_finished();
}

}  // namespace fw
