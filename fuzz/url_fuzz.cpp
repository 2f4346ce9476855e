// The URL parser on arbitrary text, alone and against a base address.
// Input: the text to parse; when it holds a line feed, the part before the
// first one is also tried as a base for the part after it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "url/url.hpp"

namespace {

bool is_scheme(std::string_view s) {
  if (s.empty() || s[0] < 'a' || s[0] > 'z') return false;
  for (char c : s) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// The serialisation put back together from the components, which are spans
// into it: a wrong offset shows up here.
std::string assemble(const url::Url& u) {
  std::string out(u.scheme());
  out += ':';
  if (u.host()) {
    out += "//";
    if (u.has_credentials()) {
      out += u.username();
      if (u.has_password()) {
        out += ':';
        out += u.password();
      }
      out += '@';
    }
    out += *u.host();
    if (u.port()) {
      out += ':';
      out += std::to_string(*u.port());
    }
  } else if (!u.has_opaque_path() && u.path().starts_with("//")) {
    out += "/.";
  }
  out += u.path();
  if (u.query()) {
    out += '?';
    out += *u.query();
  }
  if (u.fragment()) {
    out += '#';
    out += *u.fragment();
  }
  return out;
}

void check(const url::Url& u, const url::Url* other_base) {
  const std::string& href = u.href();
  // Everything outside printable ASCII is percent-encoded or punycoded.
  for (char c : href) KP_FUZZ_CHECK(c >= 0x20 && c < 0x7F);
  KP_FUZZ_CHECK(is_scheme(u.scheme()));
  KP_FUZZ_CHECK(assemble(u) == href);
  if (u.is_special()) {
    KP_FUZZ_CHECK(u.host().has_value());
    KP_FUZZ_CHECK(!u.has_opaque_path());
    if (u.scheme() != "file") KP_FUZZ_CHECK(!u.host()->empty());
  }
  if (u.port()) KP_FUZZ_CHECK(u.host().has_value());
  if (u.scheme() == "http" || u.scheme() == "ws") KP_FUZZ_CHECK(u.port() != 80);
  if (u.scheme() == "https" || u.scheme() == "wss") KP_FUZZ_CHECK(u.port() != 443);
  if (u.scheme() == "ftp") KP_FUZZ_CHECK(u.port() != 21);
  // The getters must hold together with the components.
  KP_FUZZ_CHECK(u.protocol() == std::string(u.scheme()) + ":");
  KP_FUZZ_CHECK(u.hostname() == std::string(u.host().value_or("")));
  (void)u.host_port();
  (void)u.port_text();
  (void)u.search();
  (void)u.hash();
  const std::string origin = u.origin();
  KP_FUZZ_CHECK(origin == "null" || origin.find("://") != std::string::npos);

  // A serialisation parses back to itself, with or without a base: it is
  // absolute, and special ones always carry "//".
  auto again = url::parse(href);
  KP_FUZZ_CHECK(again.has_value());
  KP_FUZZ_CHECK(again->href() == href);
  KP_FUZZ_CHECK(again->origin() == origin);
  KP_FUZZ_CHECK(again->has_opaque_path() == u.has_opaque_path());
  if (other_base) {
    auto against = url::parse(href, other_base);
    KP_FUZZ_CHECK(against.has_value());
    KP_FUZZ_CHECK(against->href() == href);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto whole = url::parse(input);
  if (whole) check(*whole, nullptr);

  const auto feed = input.find('\n');
  if (feed == std::string_view::npos) return 0;
  const auto base = url::parse(input.substr(0, feed));
  if (!base) return 0;
  check(*base, whole ? &*whole : nullptr);
  const auto relative = url::parse(input.substr(feed + 1), &*base);
  if (relative) check(*relative, &*base);
  return 0;
}
