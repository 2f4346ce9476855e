/*
 * Frames the hand-over between launches as a 4-byte big-endian length followed by a JSON object of
 * args and cwd. encode_message writes a frame, message_progress tells a reader when the buffered
 * bytes form one whole frame, and decode_message checks the body's shape field by field.
 */
#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "framework/plugins/single_instance.hpp"

namespace fw::plugins {

// The hand-over message and the plug-in's front: the same on every platform.

std::unique_ptr<Plugin> single_instance_plugin(SingleInstanceCallback callback) {
  return single_instance_detail::make(callback, single_instance_detail::Options{});
}

namespace single_instance_detail {

std::string encode_message(const std::vector<std::string>& args, const std::string& cwd) {
  nlohmann::json body = {{"args", args}, {"cwd", cwd}};
  // A command line need not be UTF-8; such bytes arrive as U+FFFD.
  std::string text = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // The length is clamped to 32 bits; a body longer than max_message_size is refused by the
  // reader's message_progress, not here.
  auto n = static_cast<std::uint32_t>(std::min<std::size_t>(text.size(), UINT32_MAX));
  std::string out;
  out.reserve(4 + text.size());
  out.push_back(static_cast<char>(n >> 24));
  out.push_back(static_cast<char>(n >> 16));
  out.push_back(static_cast<char>(n >> 8));
  out.push_back(static_cast<char>(n));
  out += text;
  return out;
}

MessageProgress message_progress(std::string_view received) {
  if (received.size() < 4) return MessageProgress::Partial;
  auto* p = reinterpret_cast<const unsigned char*>(received.data());
  std::size_t length = (std::size_t{p[0]} << 24) | (std::size_t{p[1]} << 16) |
                       (std::size_t{p[2]} << 8) | std::size_t{p[3]};
  // More bytes than the frame holds means the peer sent extra, so the message is refused rather
  // than trimmed; e.g. a length of 10 with 15 bytes received is Invalid.
  if (length > max_message_size || received.size() > 4 + length) return MessageProgress::Invalid;
  return received.size() == 4 + length ? MessageProgress::Complete : MessageProgress::Partial;
}

Result<Handover> decode_message(std::string_view body) {
  auto refused = [] { return make_error("not a well-formed hand-over"); };
  auto doc = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  // Exactly two keys: any extra field refuses the message.
  if (doc.is_discarded() || !doc.is_object() || doc.size() != 2) return refused();
  auto a = doc.find("args");
  auto c = doc.find("cwd");
  if (a == doc.end() || c == doc.end() || !a->is_array() || !c->is_string()) return refused();
  Handover out;
  out.args.reserve(a->size());
  for (const auto& each : *a) {
    // A single non-string argument refuses the whole hand-over.
    if (!each.is_string()) return refused();
    out.args.push_back(each.get<std::string>());
  }
  out.cwd = c->get<std::string>();
  return out;
}

}  // namespace single_instance_detail

}  // namespace fw::plugins
