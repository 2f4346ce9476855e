// WHATWG URL parsing: the one place that decides what an address means.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace url {

class Url {
 public:
  // Full serialisation.
  const std::string& href() const { return href_; }
  // Scheme without the trailing ':', always lower case.
  std::string_view scheme() const;
  std::string_view username() const;
  // WHATWG keeps the password as a string; an empty one means "no password".
  std::string_view password() const;
  bool has_password() const { return !password().empty(); }
  bool has_credentials() const { return !username().empty() || has_password(); }
  // Serialised host; absent for a null host (an empty host is present and "").
  std::optional<std::string_view> host() const;
  // Absent when no port was given or it was the scheme's default.
  std::optional<std::uint16_t> port() const { return port_; }
  std::string_view path() const;  // the serialised path ("pathname")
  std::optional<std::string_view> query() const;
  std::optional<std::string_view> fragment() const;
  bool has_opaque_path() const { return opaque_path_; }
  bool is_special() const;

  // ASCII serialisation of the origin; "null" for an opaque origin.
  std::string origin() const;

  // The URL API's getters, as the web-platform tests name them.
  std::string protocol() const;   // "http:"
  std::string host_port() const;  // "host" in the URL API: host and ":port"
  std::string hostname() const;
  std::string port_text() const;
  std::string pathname() const { return std::string(path()); }
  std::string search() const;  // "" or "?query"
  std::string hash() const;    // "" or "#fragment"

 private:
  friend class Parser;
  // href_ holds the whole serialisation; the components are spans into it.
  // Offsets are size_t so that inputs past 4 GiB cannot wrap them.
  std::string href_;
  std::size_t scheme_end_ = 0;  // index of ':'
  std::size_t username_begin_ = 0, username_end_ = 0;
  std::size_t password_begin_ = 0, password_end_ = 0;
  std::size_t host_begin_ = 0, host_end_ = 0;
  bool has_host_ = false;
  std::optional<std::uint16_t> port_;
  std::size_t path_begin_ = 0, path_end_ = 0;
  std::optional<std::size_t> query_begin_;     // index after '?'
  std::optional<std::size_t> fragment_begin_;  // index after '#'
  bool opaque_path_ = false;
};

// Basic URL parser. Failure is std::nullopt; never throws on any input.
// The input is taken as UTF-8; ill-formed sequences count as U+FFFD.
std::optional<Url> parse(std::string_view input, const Url* base = nullptr);

}  // namespace url
