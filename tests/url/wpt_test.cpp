// Every entry of the web-platform-tests URL data, read in place.
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include "url/url.hpp"
#include "wpt_data.hpp"

namespace {

// Entries that cannot pass for a reason outside this parser (for example the
// Unicode version of the installed ICU), by input, with the reason. They are
// still run and reported, never skipped silently.
const std::map<std::string, std::string> known_exceptions = {};

// Builds the label used in failure messages. A missing or null base shows as "(none)", and both
// values go through JSON dump so quotes, escapes and control characters in odd inputs stay
// visible.
std::string describe(const nlohmann::json& entry) {
  std::string base = entry.contains("base") && !entry["base"].is_null()
                         ? entry["base"].get<std::string>()
                         : std::string("(none)");
  return "input " + nlohmann::json(entry["input"]).dump() + " base " + nlohmann::json(base).dump();
}

// Compares one parsed entry; returns the mismatches, empty when it passes.
std::string check_entry(const nlohmann::json& entry) {
  const std::string input = entry["input"].get<std::string>();
  std::optional<url::Url> base;
  if (entry.contains("base") && !entry["base"].is_null()) {
    base = url::parse(entry["base"].get<std::string>());
    // A base that fails to parse is reported as a mismatch before the input is parsed, whether or
    // not the entry expects failure.
    if (!base) return "the base failed to parse";
  }
  const auto parsed = url::parse(input, base ? &*base : nullptr);
  // Entries marked "failure" carry no field values, so only success against failure is compared;
  // an empty return means the entry passed.
  if (entry.value("failure", false)) {
    return parsed ? "expected failure, got " + parsed->href() : "";
  }
  if (!parsed) return "expected " + entry["href"].get<std::string>() + ", got failure";

  std::ostringstream diff;
  // Each differing field is appended with both values JSON-quoted, so one entry reports all its
  // mismatches at once instead of stopping at the first.
  auto expect = [&](const char* field, const std::string& actual) {
    const std::string wanted = entry[field].get<std::string>();
    if (actual != wanted) {
      diff << field << ": expected " << nlohmann::json(wanted).dump() << ", got "
           << nlohmann::json(actual).dump() << "; ";
    }
  };
  expect("href", parsed->href());
  // Only some entries give an origin, so it is compared only when present.
  if (entry.contains("origin")) expect("origin", parsed->origin());
  expect("protocol", parsed->protocol());
  expect("username", std::string(parsed->username()));
  expect("password", std::string(parsed->password()));
  expect("host", parsed->host_port());
  expect("hostname", parsed->hostname());
  expect("port", parsed->port_text());
  expect("pathname", parsed->pathname());
  expect("search", parsed->search());
  expect("hash", parsed->hash());
  return diff.str();
}

TEST(WptUrlTestData, EveryEntryMatches) {
  nlohmann::json data;
  try {
    // The loader throws on a missing or malformed file; FAIL reports it and returns from the test.
    data = url_testdata::load(url_testdata::wpt_path());
  } catch (const std::exception& e) {
    FAIL() << "cannot read the test data: " << e.what();
  }
  ASSERT_TRUE(data.is_array());

  int checked = 0, passed = 0, excepted = 0;
  for (const auto& entry : data) {
    // Plain strings in the array are comments in the data, not test entries.
    if (entry.is_string()) continue;  // comments
    ++checked;
    const std::string problem = check_entry(entry);
    const std::string input = entry["input"].get<std::string>();
    // Exceptions are keyed by input alone, so one listing covers every entry with that input
    // whatever its base.
    const auto known = known_exceptions.find(input);
    if (problem.empty()) {
      ++passed;
      // A listed exception that now passes is itself a failure, which keeps the list from going
      // stale.
      if (known != known_exceptions.end()) {
        ADD_FAILURE() << describe(entry) << " is listed as an exception but passes";
      }
    } else if (known != known_exceptions.end()) {
      ++excepted;
      std::cout << "known exception: " << describe(entry) << ": " << known->second << " ("
                << problem << ")\n";
    } else {
      ADD_FAILURE() << describe(entry) << ": " << problem;
    }
  }
  std::cout << "WPT URL data: checked " << checked << " entries, " << passed << " passed, "
            << excepted << " known exceptions\n";
  // Pins the entry count, so a replaced data file shows up here rather than passing quietly.
  EXPECT_EQ(checked, 601) << "the data file changed";
  EXPECT_EQ(passed + excepted, checked);
}

TEST(WptUrlTestData, LoneSurrogateEscapesBecomeReplacementCharacter) {
  // Four cases: a lone high surrogate before ordinary text, a lone low surrogate, a valid pair,
  // and an escaped backslash followed by u that is not an escape at all.
  const auto j = nlohmann::json::parse(
      url_testdata::replace_lone_surrogates(R"(["\uD800x", "\uDFFF", "\uD83D\uDE00", "\\uD800"])"));
  // The bytes are the UTF-8 form of U+FFFD, the replacement character.
  EXPECT_EQ(j[0], "\xEF\xBF\xBDx");
  EXPECT_EQ(j[1], "\xEF\xBF\xBD");
  // The valid pair is kept and decodes to one four-byte UTF-8 character.
  EXPECT_EQ(j[2], "\xF0\x9F\x98\x80");
  EXPECT_EQ(j[3], "\\uD800");
}

}  // namespace
