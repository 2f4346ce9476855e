#include "main/backend_message.hpp"

#include "framework/json_reader.hpp"
#include "url/utf8.hpp"

namespace shell {

bool is_valid_utf8(std::string_view bytes) {
  return url::first_ill_formed_utf8(bytes) == bytes.size();
}

namespace {

// A delivered line is released; only a small buffer is kept for the next one.
void release_line(std::string& line) {
  // Swap, not assign: assigning an empty string keeps the old buffer.
  if (line.capacity() > 4096)
    std::string().swap(line);
  else
    line.clear();
}

}  // namespace

bool LineFramer::push(std::string_view& input) {
  if (complete_) {
    release_line(line_);
    complete_ = false;
  }
  auto feed = input.find('\n');
  if (feed == std::string_view::npos) {
    line_.append(input);
    input.remove_prefix(input.size());
    return false;
  }
  line_.append(input.substr(0, feed));
  input.remove_prefix(feed + 1);
  if (!line_.empty() && line_.back() == '\r') line_.pop_back();
  complete_ = true;
  return true;
}

bool LineFramer::finish() {
  if (complete_) {
    release_line(line_);
    complete_ = false;
  }
  if (line_.empty()) return false;
  complete_ = true;
  return true;
}

std::optional<ReadyLine> accept_ready(std::string_view text) {
  auto address = url::parse(text);
  if (!address) return std::nullopt;
  if (address->scheme() != "http") return std::nullopt;
  auto host = address->host();
  if (!host || *host != "127.0.0.1") return std::nullopt;
  // The parser drops the scheme's default port, so 80 is absent here too.
  if (!address->port()) return std::nullopt;
  std::string origin = address->origin();
  return ReadyLine{std::move(*address), std::move(origin)};
}

LineDecision decide_line(std::string_view line) {
  auto value = fw::read_json(line);
  if (!value || !value->is_object()) return IgnoreLine{};

  if (auto ready = value->find("ready"); ready != value->end() && ready->is_string()) {
    auto accepted = accept_ready(ready->get_ref<const std::string&>());
    if (!accepted) return IgnoreLine{};
    return std::move(*accepted);
  }
  if (auto action = value->find("action"); action != value->end() && action->is_string() &&
                                           action->get_ref<const std::string&>() == "check_update")
    return CheckUpdateLine{};
  return IgnoreLine{};
}

}  // namespace shell
