#include "url/url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "url/host.hpp"

namespace {

std::string opt(std::optional<std::string_view> v) {
  return v ? "\"" + std::string(*v) + "\"" : std::string("(absent)");
}

// The addresses the shell's policies and backend handling rely on.
struct ShellCase {
  const char* input;
  const char* scheme;
  std::optional<const char*> host;
  std::optional<std::uint16_t> port;
  const char* origin;
  const char* username;
  const char* href;
};

const ShellCase shell_cases[] = {
    {"http://127.1:8000/app", "http", "127.0.0.1", 8000, "http://127.0.0.1:8000", "",
     "http://127.0.0.1:8000/app"},
    {"HTTP://127.0.0.1:80", "http", "127.0.0.1", std::nullopt, "http://127.0.0.1", "",
     "http://127.0.0.1/"},
    {"HTTPS://Example.COM/x", "https", "example.com", std::nullopt, "https://example.com", "",
     "https://example.com/x"},
    {"about:blank", "about", std::nullopt, std::nullopt, "null", "", "about:blank"},
    {"data:text/html,x", "data", std::nullopt, std::nullopt, "null", "", "data:text/html,x"},
    {"https://user@example.com", "https", "example.com", std::nullopt, "https://example.com",
     "user", "https://user@example.com/"},
    {"http://[::1]:8000", "http", "[::1]", 8000, "http://[::1]:8000", "", "http://[::1]:8000/"},
    {"http://0x7f.1:65535/", "http", "127.0.0.1", 65535, "http://127.0.0.1:65535", "",
     "http://127.0.0.1:65535/"},
    {"https://example.com:443/", "https", "example.com", std::nullopt, "https://example.com", "",
     "https://example.com/"},
    {"https://example.com:80/", "https", "example.com", 80, "https://example.com:80", "",
     "https://example.com:80/"},
    {"mailto:someone@example.com", "mailto", std::nullopt, std::nullopt, "null", "",
     "mailto:someone@example.com"},
};

TEST(UrlShellAddresses, ParseAsTheShellExpects) {
  for (const auto& c : shell_cases) {
    SCOPED_TRACE(c.input);
    const auto u = url::parse(c.input);
    ASSERT_TRUE(u.has_value());
    EXPECT_EQ(u->scheme(), c.scheme);
    EXPECT_EQ(opt(u->host()),
              opt(c.host ? std::optional<std::string_view>(*c.host) : std::nullopt));
    EXPECT_EQ(u->port(), c.port);
    EXPECT_EQ(u->origin(), c.origin);
    EXPECT_EQ(u->username(), c.username);
    EXPECT_FALSE(u->has_password());
    EXPECT_EQ(u->href(), c.href);
  }
}

TEST(UrlComponents, CredentialsPathQueryAndFragment) {
  const auto u = url::parse("https://us%20er:p@ss@Example.com:8443/a/./b/../c?q=1 2#frag ment");
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->username(), "us%20er");
  EXPECT_EQ(u->password(), "p%40ss");
  EXPECT_TRUE(u->has_password());
  EXPECT_TRUE(u->has_credentials());
  EXPECT_EQ(opt(u->host()), "\"example.com\"");
  EXPECT_EQ(u->port(), 8443);
  EXPECT_EQ(u->path(), "/a/c");
  EXPECT_EQ(opt(u->query()), "\"q=1%202\"");
  EXPECT_EQ(opt(u->fragment()), "\"frag%20ment\"");
  EXPECT_EQ(u->host_port(), "example.com:8443");
  EXPECT_EQ(u->href(), "https://us%20er:p%40ss@example.com:8443/a/c?q=1%202#frag%20ment");
  EXPECT_TRUE(u->is_special());
  EXPECT_FALSE(u->has_opaque_path());
}

TEST(UrlComponents, EmptyQueryAndFragmentDifferFromAbsentOnes) {
  const auto with = url::parse("http://h/p?#");
  ASSERT_TRUE(with.has_value());
  EXPECT_EQ(opt(with->query()), "\"\"");
  EXPECT_EQ(opt(with->fragment()), "\"\"");
  EXPECT_EQ(with->search(), "");
  EXPECT_EQ(with->hash(), "");
  EXPECT_EQ(with->href(), "http://h/p?#");

  const auto without = url::parse("http://h/p");
  ASSERT_TRUE(without.has_value());
  EXPECT_EQ(opt(without->query()), "(absent)");
  EXPECT_EQ(opt(without->fragment()), "(absent)");
}

TEST(UrlComponents, NullHostEmptyHostAndOpaquePaths) {
  const auto file = url::parse("file:///etc/hosts");
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(opt(file->host()), "\"\"");
  EXPECT_EQ(file->origin(), "null");

  const auto opaque = url::parse("sc:a b?c");
  ASSERT_TRUE(opaque.has_value());
  EXPECT_EQ(opt(opaque->host()), "(absent)");
  EXPECT_TRUE(opaque->has_opaque_path());
  EXPECT_FALSE(opaque->is_special());
  EXPECT_EQ(opaque->path(), "a b");

  // A space just before '?' or '#' is encoded so the href reads back the same.
  const auto trailing = url::parse("sc:a #f");
  ASSERT_TRUE(trailing.has_value());
  EXPECT_EQ(trailing->href(), "sc:a%20#f");

  // "/." keeps a path that starts with "//" from turning into an authority.
  const auto dot = url::parse("web+demo:/.//not-a-host/");
  ASSERT_TRUE(dot.has_value());
  EXPECT_EQ(dot->href(), "web+demo:/.//not-a-host/");
  EXPECT_EQ(dot->path(), "//not-a-host/");
  const auto again = url::parse(dot->href());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->href(), dot->href());
}

TEST(UrlOrigin, TupleOpaqueAndBlobOrigins) {
  const std::pair<const char*, const char*> cases[] = {
      {"ws://h:81/x", "ws://h:81"},
      {"wss://h:443/x", "wss://h"},
      {"ftp://h/", "ftp://h"},
      {"blob:https://whatwg.org/d0360e2f", "https://whatwg.org"},
      {"blob:http://127.1:8000/x", "http://127.0.0.1:8000"},
      {"blob:ftp://h/x", "null"},
      {"blob:d0360e2f-caee-469f", "null"},
      {"blob:file:///x", "null"},
      {"foo://h/", "null"},
  };
  for (const auto& [input, origin] : cases) {
    SCOPED_TRACE(input);
    const auto u = url::parse(input);
    ASSERT_TRUE(u.has_value());
    EXPECT_EQ(u->origin(), origin);
  }
}

TEST(UrlBase, RelativeReferencesResolveAgainstTheBase) {
  const auto base = url::parse("http://user:pw@h:81/a/b/c?q#f");
  ASSERT_TRUE(base.has_value());
  const std::pair<const char*, const char*> cases[] = {
      {"d", "http://user:pw@h:81/a/b/d"},
      {"../d", "http://user:pw@h:81/a/d"},
      {"/d", "http://user:pw@h:81/d"},
      {"?x", "http://user:pw@h:81/a/b/c?x"},
      {"#g", "http://user:pw@h:81/a/b/c?q#g"},
      {"", "http://user:pw@h:81/a/b/c?q"},
      {"//other/x", "http://other/x"},
      {"\\\\other\\x", "http://other/x"},
      {"https:x", "https://x/"},
      {"http:x", "http://user:pw@h:81/a/b/x"},
  };
  for (const auto& [input, href] : cases) {
    SCOPED_TRACE(input);
    const auto u = url::parse(input, &*base);
    ASSERT_TRUE(u.has_value());
    EXPECT_EQ(u->href(), href);
  }
}

TEST(UrlBase, OpaqueBaseTakesOnlyAFragment) {
  const auto base = url::parse("data:text/plain,x?q");
  ASSERT_TRUE(base.has_value());
  EXPECT_FALSE(url::parse("y", &*base).has_value());
  EXPECT_FALSE(url::parse("", &*base).has_value());
  const auto frag = url::parse("#z", &*base);
  ASSERT_TRUE(frag.has_value());
  EXPECT_EQ(frag->href(), "data:text/plain,x?q#z");
  EXPECT_FALSE(url::parse("relative").has_value());
}

TEST(UrlFailure, InvalidAddressesAreValuesNotExceptions) {
  const char* cases[] = {
      "http://",
      "http://?",
      "http://a:b@/",
      "http://h:65536/",
      "http://h:8a/",
      "http://[::1/",
      "http://[1:2:3:4:5:6:7:8:9]/",
      "http://1.2.3.4.5/",
      "http://256.1.1.1",
      "http://0x100000000/",
      "http://a b/",
      "http://a%00b/",
      "http://xn--/",
      "http://\xE2\x80\x8D/",
      "sc://a b/",
      "https://@/x",
      "",
      "http://h\xFF/",
  };
  for (const char* input : cases) {
    SCOPED_TRACE(input);
    EXPECT_FALSE(url::parse(input).has_value());
  }
}

TEST(UrlHost, Ipv4NumberFormsAndIpv6Compression) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://127.1/", "127.0.0.1"},
      {"http://0x7f.1/", "127.0.0.1"},
      {"http://0177.0.0.1/", "127.0.0.1"},
      {"http://2130706433/", "127.0.0.1"},
      {"http://0x7F000001./", "127.0.0.1"},
      {"http://1.2.3/", "1.2.0.3"},
      {"http://0x/", "0.0.0.0"},
      {"http://[0:0:0:0:0:0:0:1]/", "[::1]"},
      {"http://[1:0:0:2:0:0:0:3]/", "[1:0:0:2::3]"},
      {"http://[1:0:0:2:0:0:3:4]/", "[1::2:0:0:3:4]"},
      {"http://[::ffff:192.168.0.1]/", "[::ffff:c0a8:1]"},
      {"http://[ABCD::]/", "[abcd::]"},
      {"http://B\xC3\xBC"
       "cher.example/",
       "xn--bcher-kva.example"},
      {"http://\xEF\xBC\xA1.com/", "a.com"},
      {"http://a\xE3\x80\x82"
       "b/",
       "a.b"},
      {"http://%41.com/", "a.com"},
      {"sc://%41.com/", "%41.com"},
      {"sc://\xC3\xA9/", "%C3%A9"},
  };
  for (const auto& [input, host] : cases) {
    SCOPED_TRACE(input);
    const auto u = url::parse(input);
    ASSERT_TRUE(u.has_value());
    EXPECT_EQ(opt(u->host()), "\"" + std::string(host) + "\"");
  }
}

TEST(UrlInput, TrimsControlsAndDropsTabsAndNewlines) {
  const auto u = url::parse(" \x01\thttp://ex\nam\rple.com/a\tb \x1F");
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->href(), "http://example.com/ab");
}

TEST(UrlInput, IllFormedUtf8CountsAsReplacementCharacter) {
  // A stray continuation byte, a truncated sequence and a surrogate encoding.
  const auto u = url::parse("http://h/\x80x\xE2\x82y\xED\xA0\x80z");
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->path(), "/%EF%BF%BDx%EF%BF%BDy%EF%BF%BD%EF%BF%BD%EF%BF%BDz");
  const auto frag = url::parse(std::string("http://h/#\xC3\x28", 12));
  ASSERT_TRUE(frag.has_value());
  EXPECT_EQ(opt(frag->fragment()), "\"%EF%BF%BD(\"");
}

TEST(UrlInput, EmbeddedNulBytesAreEncodedNotTruncating) {
  const std::string input("http://h/a\0b?c\0d", 16);
  const auto u = url::parse(input);
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->href(), "http://h/a%00b?c%00d");
}

// Megabyte inputs must parse without crashing or stalling; timing belongs to the benchmark.
TEST(UrlLongInput, MegabyteInputsParse) {
  constexpr std::size_t mib = 1 << 20;
  std::string dots = "http://h";
  while (dots.size() < mib) dots += "/..";
  auto u = url::parse(dots);
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->href(), "http://h/");

  std::string file_dots = "file:///C:";
  while (file_dots.size() < mib) file_dots += "/x/..";
  u = url::parse(file_dots);
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->href(), "file:///C:/");

  u = url::parse("http://h/" + std::string(mib, 'a'));
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->path().size(), mib + 1);

  u = url::parse("http://" + std::string(mib, 'A') + "/");
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->host()->size(), mib);

  u = url::parse("http://" + std::string(mib, '@') + "h/");
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->username().size(), 3 * (mib - 1));

  std::string labels = "http://";
  while (labels.size() < mib) labels += "\xC3\xA9.";
  u = url::parse(labels + "com/");
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->host()->substr(0, 16), "xn--9ca.xn--9ca.");

  EXPECT_FALSE(url::parse("http://h:" + std::string(mib, '9') + "/").has_value());
  EXPECT_FALSE(url::parse("http://0x" + std::string(mib, 'f') + "/").has_value());
  EXPECT_FALSE(url::parse("http://[" + std::string(mib, ':') + "]/").has_value());
  EXPECT_FALSE(url::parse("http://" + std::string(mib, '.') + "1/").has_value());

  u = url::parse("sc:" + std::string(mib, '\xFF'));
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->path().size(), 9 * mib);
}

// Long names go through ICU a group of labels at a time; the grouped result
// must equal the whole-name one, the Bidi rule across groups included.
TEST(UrlIdna, GroupedLabelsMatchWholeName) {
  // Labels that pass on their own ("1a" only outside a Bidi name) and labels that fail.
  const std::vector<std::string> good = {
      "a",
      "1a",
      "a1",
      "\xC3\xA9",
      "\xD7\x90",
      "\xD8\xA8",
      "xn--a-9fa",
      "ab-",
      "-ab",
      "\xEF\xBC\xA1",
      "\xC3\x9F",
      "",
      "a\xE3\x80\x82"
      "b",
      "\xD7\x90"
      "1",
      "ab--c",
      "\xD8\xA8\xD9\xA1",
      "\xE2\x92\x88",
  };
  const std::vector<std::string> bad = {"xn--", "a\xE2\x80\x8D",
                                        "\xCC\x81"
                                        "a",
                                        "1\xD7\x90", "\xD9\xA1"};
  std::mt19937 rng(12345);
  std::uniform_int_distribution<std::size_t> pick_good(0, good.size() - 1);
  std::uniform_int_distribution<std::size_t> pick_bad(0, bad.size() - 1);
  std::uniform_int_distribution<int> percent(0, 99);
  std::uniform_int_distribution<int> count(2, 12);
  int differing = 0, successes = 0, failures = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string name;
    const int labels = count(rng);
    for (int i = 0; i < labels; ++i) {
      if (i != 0) name += '.';
      name += percent(rng) < 4 ? bad[pick_bad(rng)] : good[pick_good(rng)];
    }
    const auto whole = url::detail::domain_to_ascii(name, 1 << 20);
    const auto grouped = url::detail::domain_to_ascii(name, 8);
    if (whole != grouped) {
      ++differing;
      ADD_FAILURE() << "name " << name << ": whole " << whole.value_or("(failure)") << ", grouped "
                    << grouped.value_or("(failure)");
      if (differing > 5) break;
    }
    (whole ? successes : failures)++;
  }
  // Both outcomes must be well represented for the comparison to mean something.
  EXPECT_GT(successes, 300);
  EXPECT_GT(failures, 300);
}

// Parsing the serialisation again must give it back unchanged.
TEST(UrlRoundTrip, HrefReparsesToItself) {
  const std::string alphabet = "abAB09:/\\?#@[]%.-+ \t|^`{}<>\"'~!$&()*,;=\x7F\x01\xC3\xA9";
  const char* prefixes[] = {
      "http://", "https://h/", "file:", "file:///",    "sc:",         "sc://",
      "sc:/",    "blob:",      "",      "ws://[::1]:", "http://u:p@", "opaque:/.//"};
  const auto base = url::parse("http://b/base/path?q");
  ASSERT_TRUE(base.has_value());
  std::mt19937 rng(777);
  std::uniform_int_distribution<std::size_t> letter(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> length(0, 24);
  int parsed = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string input = prefixes[static_cast<std::size_t>(round) % std::size(prefixes)];
    const int n = length(rng);
    for (int i = 0; i < n; ++i) input += alphabet[letter(rng)];
    const auto u = url::parse(input, &*base);
    if (!u) continue;
    ++parsed;
    const auto again = url::parse(u->href());
    ASSERT_TRUE(again.has_value()) << "input " << input << " href " << u->href();
    ASSERT_EQ(again->href(), u->href()) << "input " << input;
    ASSERT_EQ(again->origin(), u->origin()) << "input " << input;
  }
  EXPECT_GT(parsed, 5000);
}

}  // namespace
