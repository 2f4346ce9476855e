// The backend's standard output, end to end: bytes through the framer, the
// UTF-8 gate that ends reading, and the decision on every line before it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fuzz_support.hpp"
#include "main/backend_message.hpp"
#include "url/url.hpp"

namespace {

// Framing read straight off the rules, in one pass over the whole stream.
std::vector<std::string> reference_lines(std::string_view stream) {
  std::vector<std::string> lines;
  for (;;) {
    const auto feed = stream.find('\n');
    if (feed == std::string_view::npos) break;
    std::string_view line = stream.substr(0, feed);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    stream.remove_prefix(feed + 1);
  }
  if (!stream.empty()) lines.emplace_back(stream);
  return lines;
}

std::vector<std::string> framed_lines(std::string_view stream, std::size_t chunk) {
  shell::LineFramer framer;
  std::vector<std::string> lines;
  while (!stream.empty()) {
    std::string_view piece = stream.substr(0, chunk);
    stream.remove_prefix(piece.size());
    while (!piece.empty())
      if (framer.push(piece)) lines.push_back(framer.line());
  }
  if (framer.finish()) lines.push_back(framer.line());
  // A finished framer has nothing more to give.
  KP_FUZZ_CHECK(!framer.finish());
  return lines;
}

void check_ready(const shell::ReadyLine& ready) {
  const url::Url& address = ready.address;
  KP_FUZZ_CHECK(ready.origin.starts_with("http://127.0.0.1:"));
  KP_FUZZ_CHECK(ready.origin == address.origin());
  KP_FUZZ_CHECK(address.scheme() == "http");
  KP_FUZZ_CHECK(address.host() == "127.0.0.1");
  KP_FUZZ_CHECK(address.port().has_value() && *address.port() != 80);
  KP_FUZZ_CHECK(ready.origin == "http://127.0.0.1:" + std::to_string(*address.port()));
  // The navigation target, written out and read again, is the same address
  // and still acceptable.
  const auto again = url::parse(address.href());
  KP_FUZZ_CHECK(again && again->href() == address.href());
  const auto accepted = shell::accept_ready(address.href());
  KP_FUZZ_CHECK(accepted && accepted->origin == ready.origin);
}

// The decision as the rules give it, from a separate JSON reading; the URL
// parser is taken as given.
void check_decision(std::string_view line, const shell::LineDecision& decision) {
  const fuzz::JsonReading reading = fuzz::read_json(line);
  if (reading.outcome == fuzz::JsonReading::Outcome::too_deep) return;
  if (reading.outcome == fuzz::JsonReading::Outcome::invalid || !reading.is_object) {
    KP_FUZZ_CHECK(std::holds_alternative<shell::IgnoreLine>(decision));
    return;
  }
  using Kind = fuzz::JsonMember::Kind;
  if (const auto* ready = reading.last("ready"); ready && ready->kind == Kind::string) {
    const auto address = url::parse(ready->text);
    const bool acceptable = address && address->scheme() == "http" &&
                            address->host() == "127.0.0.1" && address->port().has_value();
    if (!acceptable) {
      KP_FUZZ_CHECK(std::holds_alternative<shell::IgnoreLine>(decision));
      return;
    }
    KP_FUZZ_CHECK(std::holds_alternative<shell::ReadyLine>(decision));
    KP_FUZZ_CHECK(std::get<shell::ReadyLine>(decision).address.href() == address->href());
    return;
  }
  const auto* action = reading.last("action");
  const bool check_update =
      action && action->kind == Kind::string && action->text == "check_update";
  KP_FUZZ_CHECK(std::holds_alternative<shell::CheckUpdateLine>(decision) == check_update);
  KP_FUZZ_CHECK(std::holds_alternative<shell::IgnoreLine>(decision) == !check_update);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view stream(reinterpret_cast<const char*>(data), size);

  const auto lines = reference_lines(stream);
  // However the pipe hands the bytes over, the lines are the same.
  for (std::size_t chunk : {size + 1, std::size_t{1}, std::size_t{7}})
    KP_FUZZ_CHECK(framed_lines(stream, chunk) == lines);

  KP_FUZZ_CHECK(shell::is_valid_utf8(stream) == fuzz::utf8_reference(stream));
  for (const std::string& line : lines) {
    const bool valid = shell::is_valid_utf8(line);
    KP_FUZZ_CHECK(valid == fuzz::utf8_reference(line));
    // Like the end of the output: nothing after it is read.
    if (!valid) break;
    const shell::LineDecision decision = shell::decide_line(line);
    if (const auto* ready = std::get_if<shell::ReadyLine>(&decision)) check_ready(*ready);
    check_decision(line, decision);
  }
  return 0;
}
