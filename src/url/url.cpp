/*
 * Turns a UTF-8 string, optionally resolved against a base Url, into a Url by running a
 * byte-at-a-time state machine. Parser::run first cleans the input, then walks it through the
 * State values while filling a Record that owns every component; percent-encoding uses a
 * compile-time table of bit sets. Parser::serialize then writes the Record into the Url's single
 * href_ string and records offsets into it. The Url getters only slice href_ at those offsets.
 * Parser is a friend of Url, so it is the only code here that sets those offsets.
 */
#include "url/url.hpp"

#include <array>
#include <cstddef>
#include <string>

#include "url/host.hpp"
#include "url/utf8.hpp"

namespace url {
namespace {

// Percent-encode sets as bit flags per byte. Every byte from 0x80 up belongs to
// all of them, so encoding UTF-8 byte by byte equals encoding per code point.
enum EncodeSet : std::uint8_t {
  C0ControlSet = 1 << 0,
  FragmentSet = 1 << 1,
  QuerySet = 1 << 2,
  SpecialQuerySet = 1 << 3,
  PathSet = 1 << 4,
  UserinfoSet = 1 << 5,
};

// Builds each byte's flags at compile time. Each set only adds characters to the ones before it,
// except that the fragment set's backtick is not in the query sets. For example '#' is in the
// query, special-query, path and userinfo sets but not in the fragment set, so a '#' inside a
// fragment stays literal.
constexpr std::array<std::uint8_t, 256> make_encode_table() {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    std::uint8_t bits = 0;
    // Covers DEL (0x7F) and every byte from 0x80 up, not only the C0 controls, so all of them land
    // in every set.
    const bool c0 = c < 0x20 || c > 0x7E;
    if (c0) bits = C0ControlSet | FragmentSet | QuerySet | SpecialQuerySet | PathSet | UserinfoSet;
    auto in = [c](const char* chars) {
      for (const char* p = chars; *p != '\0'; ++p) {
        if (static_cast<unsigned char>(*p) == c) return true;
      }
      return false;
    };
    if (in(" \"<>`")) bits |= FragmentSet;
    if (in(" \"#<>")) bits |= QuerySet | SpecialQuerySet | PathSet | UserinfoSet;
    if (c == '\'') bits |= SpecialQuerySet;
    if (in("?`{}")) bits |= PathSet | UserinfoSet;
    if (in("/:;=@[\\]^|")) bits |= UserinfoSet;
    t[static_cast<std::size_t>(c)] = bits;
  }
  return t;
}

constexpr std::array<std::uint8_t, 256> encode_table = make_encode_table();

// Encoded bytes use upper-case hex, high nibble first: a space under PathSet becomes "%20", and
// the byte 0xE9 becomes "%E9". Bytes not in `set` are appended unchanged.
void append_encoded(std::string& out, unsigned char c, EncodeSet set) {
  static constexpr char hex_digits[] = "0123456789ABCDEF";
  if ((encode_table[c] & set) != 0) {
    out += '%';
    out += hex_digits[c >> 4];
    out += hex_digits[c & 0xF];
  } else {
    out += static_cast<char>(c);
  }
}

bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
char ascii_lower(int c) { return static_cast<char>((c >= 'A' && c <= 'Z') ? c + 32 : c); }

// Only `a` is lowered, so `b` must already be lower case; the callers pass literals such as "%2e",
// which makes "%2E" match.
bool equals_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(static_cast<unsigned char>(a[i])) != b[i]) return false;
  }
  return true;
}

// Percent-encoded dots count as dots because the path state keeps "%2e" as typed ('%' is not in
// the path set).
bool is_single_dot(std::string_view s) { return s == "." || equals_ignore_case(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || equals_ignore_case(s, ".%2e") || equals_ignore_case(s, "%2e.") ||
         equals_ignore_case(s, "%2e%2e");
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) &&
         (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}
// True when the rest of the input begins with a drive letter that ends there or is followed by a
// delimiter: "c:/x" and "C|" qualify, "c:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Ports equal to these are dropped while parsing, so they never appear in href or port().
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

// First segment of a serialised non-opaque path, if it has one.
std::string_view first_segment(std::string_view path) {
  // Assumes a non-empty path starts with '/': "/C:/x" gives "C:", and "/a" gives "a".
  if (path.empty()) return {};
  const std::string_view rest = path.substr(1);
  return rest.substr(0, rest.find('/'));
}

}  // namespace

namespace detail {

// The URL record while parsing. The path is kept serialised ("/a/b", or the
// opaque path's text), which makes appending and shortening cheap.
struct Record {
  std::string scheme;
  bool special = false;
  std::string username;
  std::string password;
  // nullopt is a null host (no "//" is serialised); an empty string is a present but empty host,
  // as file URLs use.
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  std::string path;
  bool opaque_path = false;
  // nullopt means no '?', while an empty string means a bare '?'; the same holds for fragment.
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  void set_scheme(std::string_view s) {
    scheme.assign(s);
    special = is_special_scheme(scheme);
  }

  bool path_empty() const { return path.empty(); }

  // Drops the last segment. rfind only walks the segment it removes, so a run
  // of ".." segments costs linear time overall.
  void shorten_path() {
    // "/a/b" loses "/b", because the last '/' is at index 2 and resize keeps "/a". A file path
    // that is only a normalised drive such as "/C:" is left as it is, so ".." cannot climb above
    // the drive.
    if (path.empty()) return;
    const std::size_t last = path.rfind('/');
    if (scheme == "file" && last == 0 &&
        is_normalized_windows_drive_letter(std::string_view(path).substr(1))) {
      return;
    }
    path.resize(last);
  }
};

}  // namespace detail

using detail::Record;

class Parser {
 public:
  static std::optional<Url> run(std::string_view input, const Url* base);
  static Url serialize(const Record& r);

 private:
  // Copies out of base's spans into owned strings, keeping the difference between a null host and
  // an empty one.
  static void copy_authority(Record& url, const Url& base) {
    url.username.assign(base.username());
    url.password.assign(base.password());
    if (auto h = base.host()) {
      url.host.emplace(*h);
    } else {
      url.host.reset();
    }
    url.port = base.port();
  }
  static void copy_path_and_query(Record& url, const Url& base) {
    url.path.assign(base.path());
    url.opaque_path = base.has_opaque_path();
    if (auto q = base.query()) {
      url.query.emplace(*q);
    } else {
      url.query.reset();
    }
  }
};

namespace {

enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

// Bytes are read as 0..255, so -1 can never match a real byte.
constexpr int eof = -1;

// Trims C0 controls and spaces at both ends and drops tabs and newlines; copies
// only when something has to go.
std::string_view clean_input(std::string_view input, std::string& storage) {
  // Any byte at or below 0x20 counts as a C0 control or space for trimming.
  std::size_t begin = 0, end = input.size();
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
  std::string_view s = input.substr(begin, end - begin);
  if (s.find_first_of("\t\n\r") != std::string_view::npos) {
    storage.reserve(s.size());
    for (char c : s) {
      if (c != '\t' && c != '\n' && c != '\r') storage += c;
    }
    s = storage;
  }
  // Ill-formed UTF-8 sequences become U+FFFD here, so the states never see broken sequences. The
  // returned view may point into `storage`, which must outlive it.
  const std::size_t bad = first_ill_formed_utf8(s);
  if (bad != s.size()) {
    storage = replace_ill_formed_utf8(s, bad);
    s = storage;
  }
  return s;
}

}  // namespace

// States that need to re-read a byte in their new state step `p` back by one before the loop's
// ++p. A signed index lets `p` go to -1 without wrapping.
std::optional<Url> Parser::run(std::string_view raw, const Url* base) {
  std::string storage;
  const std::string_view in = clean_input(raw, storage);
  const auto n = static_cast<std::ptrdiff_t>(in.size());

  Record url;
  State state = State::SchemeStart;
  std::string buffer;
  // inside_brackets stops a ':' in an IPv6 literal such as "[::1]" from starting the port;
  // password_token_seen persists across every '@'.
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;

  auto at = [&](std::ptrdiff_t i) -> int {
    return i >= 0 && i < n ? static_cast<unsigned char>(in[static_cast<std::size_t>(i)]) : eof;
  };

  for (std::ptrdiff_t p = 0;; ++p) {
    const int c = at(p);
    switch (state) {
      case State::SchemeStart:
        // Anything but a letter means there is no scheme; --p hands the same byte to NoScheme.
        if (is_ascii_alpha(c)) {
          buffer += ascii_lower(c);
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          --p;
        }
        break;

      case State::Scheme:
        if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer += ascii_lower(c);
        } else if (c == ':') {
          url.set_scheme(buffer);
          buffer.clear();
          if (url.scheme == "file") {
            state = State::File;
          } else if (url.special && base != nullptr && base->scheme() == url.scheme) {
            state = State::SpecialRelativeOrAuthority;
          } else if (url.special) {
            state = State::SpecialAuthoritySlashes;
          } else if (at(p + 1) == '/') {
            state = State::PathOrAuthority;
            ++p;
          } else {
            // A non-special scheme without a following '/', as in "mailto:x", gets an opaque path.
            url.opaque_path = true;
            url.path.clear();
            state = State::OpaquePath;
          }
        } else {
          buffer.clear();
          state = State::NoScheme;
          // The loop's ++p brings this back to 0, so "ab cd" or a colon-less "abc" is parsed again
          // from the start as schemeless.
          p = -1;  // start over from the first code point
        }
        break;

      case State::NoScheme:
        // Without a base, or against an opaque-path base, only a fragment-only input such as "#f"
        // can succeed; that input keeps the base's path and query.
        if (base == nullptr || (base->has_opaque_path() && c != '#')) return std::nullopt;
        if (base->has_opaque_path()) {
          url.set_scheme(base->scheme());
          copy_path_and_query(url, *base);
          url.fragment.emplace();
          state = State::Fragment;
        } else if (base->scheme() != "file") {
          state = State::Relative;
          --p;
        } else {
          state = State::File;
          --p;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && at(p + 1) == '/') {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::Relative;
          --p;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::Relative:
        url.set_scheme(base->scheme());
        // Otherwise the input is resolved against the base's authority, path and query. An empty
        // input keeps all of them and leaves the fragment absent.
        if (c == '/' || (url.special && c == '\\')) {
          state = State::RelativeSlash;
        } else {
          copy_authority(url, *base);
          copy_path_and_query(url, *base);
          if (c == '?') {
            url.query.emplace();
            state = State::Query;
          } else if (c == '#') {
            url.fragment.emplace();
            state = State::Fragment;
          } else if (c != eof) {
            url.query.reset();
            // Drops the base's last segment before the input's path is appended: base path "/a/b"
            // with input "c" gives "/a/c".
            url.shorten_path();
            state = State::Path;
            --p;
          }
        }
        break;

      case State::RelativeSlash:
        if (url.special && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          copy_authority(url, *base);
          state = State::Path;
          --p;
        }
        break;

      // Reaches the authority whether or not the slashes are there: after "//" the second '/' is
      // skipped, and otherwise IgnoreSlashes rereads the byte, so "http:example.com" still gets a
      // host.
      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && at(p + 1) == '/') {
          ++p;
        } else {
          --p;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        }
        break;

      case State::Authority:
        // Everything buffered before an '@' is userinfo; only the first ':' across all chunks
        // starts the password. "a:b@c@h" gives username "a", password "b%40c" and host "h".
        if (c == '@') {
          // Each '@' flushes only what came since the previous one, so this stays linear.
          if (at_sign_seen) (password_token_seen ? url.password : url.username) += "%40";
          at_sign_seen = true;
          for (char ch : buffer) {
            if (ch == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? url.password : url.username,
                           static_cast<unsigned char>(ch), UserinfoSet);
          }
          buffer.clear();
        } else if (c == eof || c == '/' || c == '?' || c == '#' || (url.special && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return std::nullopt;
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::Host:
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return std::nullopt;
          auto host = detail::parse_host(buffer, !url.special);
          if (!host) return std::nullopt;
          url.host = std::move(host);
          buffer.clear();
          state = State::Port;
        } else if (c == eof || c == '/' || c == '?' || c == '#' || (url.special && c == '\\')) {
          --p;
          if (url.special && buffer.empty()) return std::nullopt;
          auto host = detail::parse_host(buffer, !url.special);
          if (!host) return std::nullopt;
          url.host = std::move(host);
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += static_cast<char>(c);
        }
        break;

      case State::Port:
        if (is_ascii_digit(c)) {
          buffer += static_cast<char>(c);
        } else if (c == eof || c == '/' || c == '?' || c == '#' || (url.special && c == '\\')) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char d : buffer) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              // Checking after every digit keeps the value under 655360, so it cannot overflow 32
              // bits however many digits follow.
              if (port > 65535) return std::nullopt;
            }
            const auto value = static_cast<std::uint16_t>(port);
            if (default_port(url.scheme) == value) {
              url.port.reset();
            } else {
              url.port = value;
            }
            buffer.clear();
          }
          state = State::PathStart;
          --p;
        } else {
          // Any other byte, as in "h:8a", fails the parse.
          return std::nullopt;
        }
        break;

      case State::File:
        url.set_scheme("file");
        // File URLs always have a host; here it is empty unless one is parsed or copied later.
        url.host.emplace();
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base != nullptr && base->scheme() == "file") {
          url.host.emplace(base->host().value_or(""));
          copy_path_and_query(url, *base);
          if (c == '?') {
            url.query.emplace();
            state = State::Query;
          } else if (c == '#') {
            url.fragment.emplace();
            state = State::Fragment;
          } else if (c != eof) {
            url.query.reset();
            // An input such as "C:/x" replaces the base path instead of being resolved against it.
            if (!starts_with_windows_drive_letter(in.substr(static_cast<std::size_t>(p)))) {
              url.shorten_path();
            } else {
              url.path.clear();
            }
            state = State::Path;
            --p;
          }
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          if (base != nullptr && base->scheme() == "file") {
            url.host.emplace(base->host().value_or(""));
            const std::string_view first = first_segment(base->path());
            if (!starts_with_windows_drive_letter(in.substr(static_cast<std::size_t>(p))) &&
                is_normalized_windows_drive_letter(first)) {
              url.path += '/';
              url.path += first;
            }
          }
          state = State::Path;
          --p;
        }
        break;

      case State::FileHost:
        if (c == eof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_windows_drive_letter(buffer)) {
            // The buffer is kept: the path state takes it as the first segment.
            state = State::Path;
          } else if (buffer.empty()) {
            url.host.emplace();
            state = State::PathStart;
          } else {
            auto host = detail::parse_host(buffer, !url.special);
            if (!host) return std::nullopt;
            // A host that serialises to "localhost" is stored as empty.
            if (*host == "localhost") host->clear();
            url.host = std::move(host);
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::PathStart:
        if (url.special) {
          state = State::Path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.query.emplace();
          state = State::Query;
        } else if (c == '#') {
          url.fragment.emplace();
          state = State::Fragment;
        } else if (c != eof) {
          state = State::Path;
          if (c != '/') --p;
        }
        break;

      case State::Path:
        if (c == eof || c == '/' || (url.special && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (url.special && c == '\\');
          // After ".." or "." at the end or before '?', a trailing '/' remains: "/a/.." becomes
          // "/" and "/a/." becomes "/a/". Before a slash nothing is added, so "/a/../b" becomes
          // "/b".
          if (is_double_dot(buffer)) {
            url.shorten_path();
            if (!slash) url.path += '/';
          } else if (is_single_dot(buffer)) {
            if (!slash) url.path += '/';
          } else {
            if (url.scheme == "file" && url.path_empty() && is_windows_drive_letter(buffer)) {
              // The first segment of a file path is normalised from "C|" to "C:".
              buffer[1] = ':';
            }
            url.path += '/';
            url.path += buffer;
          }
          buffer.clear();
          if (c == '?') {
            url.query.emplace();
            state = State::Query;
          } else if (c == '#') {
            url.fragment.emplace();
            state = State::Fragment;
          }
        } else {
          append_encoded(buffer, static_cast<unsigned char>(c), PathSet);
        }
        break;

      case State::OpaquePath:
        if (c == '?') {
          url.query.emplace();
          state = State::Query;
        } else if (c == '#') {
          url.fragment.emplace();
          state = State::Fragment;
        } else if (c == ' ') {
          // A space right before '?' or '#' is encoded so that it survives reserialisation.
          const int next = at(p + 1);
          // At the end of input the space stays literal.
          url.path += (next == '?' || next == '#') ? "%20" : " ";
        } else if (c != eof) {
          append_encoded(url.path, static_cast<unsigned char>(c), C0ControlSet);
        }
        break;

      case State::Query:
        if (c == '#') {
          url.fragment.emplace();
          state = State::Fragment;
        } else if (c != eof) {
          append_encoded(*url.query, static_cast<unsigned char>(c),
                         url.special ? SpecialQuerySet : QuerySet);
        }
        break;

      case State::Fragment:
        if (c != eof) append_encoded(*url.fragment, static_cast<unsigned char>(c), FragmentSet);
        break;
    }
    // The iteration with p == n feeds eof to the current state so it can commit its buffer. States
    // that step back run again before this break is reached.
    if (p >= n) break;
  }
  return serialize(url);
}

Url Parser::serialize(const Record& r) {
  Url u;
  std::string& out = u.href_;
  // The 16 extra bytes leave room for the separators, up to five port digits and a "/." prefix.
  out.reserve(r.scheme.size() + r.username.size() + r.password.size() +
              (r.host ? r.host->size() : 0) + r.path.size() + (r.query ? r.query->size() : 0) +
              (r.fragment ? r.fragment->size() : 0) + 16);
  out += r.scheme;
  u.scheme_end_ = out.size();
  out += ':';
  if (r.host) {
    out += "//";
    u.username_begin_ = u.username_end_ = out.size();
    u.password_begin_ = u.password_end_ = out.size();
    // A username without a password serialises as "user@", and empty credentials add nothing.
    // Empty components get begin == end at the current size, so their getters return empty views.
    if (!r.username.empty() || !r.password.empty()) {
      out += r.username;
      u.username_end_ = out.size();
      if (!r.password.empty()) {
        out += ':';
        u.password_begin_ = out.size();
        out += r.password;
        u.password_end_ = out.size();
      } else {
        u.password_begin_ = u.password_end_ = out.size();
      }
      out += '@';
    }
    u.has_host_ = true;
    u.host_begin_ = out.size();
    out += *r.host;
    u.host_end_ = out.size();
    if (r.port) {
      out += ':';
      out += std::to_string(*r.port);
    }
  } else {
    u.username_begin_ = u.username_end_ = u.password_begin_ = u.password_end_ = out.size();
    u.host_begin_ = u.host_end_ = out.size();
    if (!r.opaque_path && r.path.size() > 1 && r.path[0] == '/' && r.path[1] == '/') {
      // Keeps "//x" in the path from reading back as an authority.
      out += "/.";
    }
  }
  // The port is stored on the Url as is; it is written to href only when there is a host.
  u.port_ = r.port;
  u.path_begin_ = out.size();
  out += r.path;
  u.path_end_ = out.size();
  if (r.query) {
    out += '?';
    u.query_begin_ = out.size();
    out += *r.query;
  }
  if (r.fragment) {
    out += '#';
    u.fragment_begin_ = out.size();
    out += *r.fragment;
  }
  u.opaque_path_ = r.opaque_path;
  return u;
}

std::optional<Url> parse(std::string_view input, const Url* base) {
  return Parser::run(input, base);
}

std::string_view Url::scheme() const { return std::string_view(href_).substr(0, scheme_end_); }

std::string_view Url::username() const {
  return std::string_view(href_).substr(username_begin_, username_end_ - username_begin_);
}

std::string_view Url::password() const {
  return std::string_view(href_).substr(password_begin_, password_end_ - password_begin_);
}

std::optional<std::string_view> Url::host() const {
  if (!has_host_) return std::nullopt;
  return std::string_view(href_).substr(host_begin_, host_end_ - host_begin_);
}

std::string_view Url::path() const {
  return std::string_view(href_).substr(path_begin_, path_end_ - path_begin_);
}

std::optional<std::string_view> Url::query() const {
  if (!query_begin_) return std::nullopt;
  // The query ends just before the '#': in "a:b?q#f" query_begin_ is 4 and fragment_begin_ is 6,
  // so the query is "q".
  const std::size_t end = fragment_begin_ ? *fragment_begin_ - 1 : href_.size();
  return std::string_view(href_).substr(*query_begin_, end - *query_begin_);
}

std::optional<std::string_view> Url::fragment() const {
  if (!fragment_begin_) return std::nullopt;
  return std::string_view(href_).substr(*fragment_begin_);
}

bool Url::is_special() const { return is_special_scheme(scheme()); }

std::string Url::origin() const {
  const std::string_view s = scheme();
  if (s == "blob") {
    const auto inner = parse(path());
    if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) {
      return inner->origin();
    }
    return "null";
  }
  if (s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp") {
    std::string out(s);
    out += "://";
    out += host().value_or("");
    if (port_) {
      out += ':';
      out += std::to_string(*port_);
    }
    return out;
  }
  // file: and every other scheme get an opaque origin.
  return "null";
}

std::string Url::protocol() const {
  std::string out(scheme());
  out += ':';
  return out;
}

std::string Url::host_port() const {
  // No host gives an empty string; a present host gets ":port" only when the port is not the
  // default.
  if (!has_host_) return {};
  std::string out(*host());
  if (port_) {
    out += ':';
    out += std::to_string(*port_);
  }
  return out;
}

std::string Url::hostname() const { return std::string(host().value_or("")); }

std::string Url::port_text() const { return port_ ? std::to_string(*port_) : std::string(); }

std::string Url::search() const {
  const auto q = query();
  // A bare '?' and a missing query both give "", and hash() treats a bare '#' the same way.
  if (!q || q->empty()) return {};
  std::string out = "?";
  out += *q;
  return out;
}

std::string Url::hash() const {
  const auto f = fragment();
  if (!f || f->empty()) return {};
  std::string out = "#";
  out += *f;
  return out;
}

}  // namespace url
