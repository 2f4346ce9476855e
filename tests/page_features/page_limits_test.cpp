/*
 * Tests the page limits in fw. The storage ratio yields the same byte count on any volume. Page
 * memory is a quarter of physical memory, capped at 1024 MiB. Text is cut by character count
 * rather than byte count. PageRecovery allows a few quick reloads, then refuses until the page has
 * settled or reset is called.
 */
#include "framework/page_limits.hpp"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// Counts UTF-8 characters by skipping continuation bytes (those of the form 10xxxxxx), so a
// two-byte character counts once.
std::size_t characters(std::string_view utf8) {
  std::size_t n = 0;
  for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
  return n;
}

TEST(PageLimits, StorageIsTheSameAmountOnEveryVolume) {
  for (std::uint64_t volume : {1ull << 30, 250ull << 30, 16ull << 40}) {
    SCOPED_TRACE(volume);
    EXPECT_NEAR(fw::page_storage_ratio(volume) * static_cast<double>(volume),
                static_cast<double>(fw::page_storage_bytes), 1.0);
  }
  // A volume smaller than the fixed amount gets the whole volume, a ratio of 1.0, never more.
  EXPECT_EQ(fw::page_storage_ratio(fw::page_storage_bytes / 2), 1.0) << "a small volume, whole";
  EXPECT_EQ(fw::page_storage_ratio(0), 0.0) << "an unknown volume holds nothing";
}

TEST(PageLimits, PageMemoryIsAQuarterOfTheMachinesAndAtMostOneGibibyte) {
  struct Case {
    std::uint64_t physical;
    unsigned mib;
  };
  // A quarter of physical memory: 2 GiB gives 512 MiB and 1 GiB gives 256 MiB. 4 GiB and above hit
  // the 1024 cap, and 0 (unknown) also gets 1024.
  for (Case c : {Case{24ull << 30, 1024}, Case{4ull << 30, 1024}, Case{2ull << 30, 512},
                 Case{1ull << 30, 256}, Case{0, 1024}}) {
    SCOPED_TRACE(c.physical);
    EXPECT_EQ(fw::page_memory_limit_mib(c.physical), c.mib);
  }
}

TEST(PageLimits, LongTextsAreShortenedWholeCharactersAtATime) {
  const std::string ascii_at_limit(fw::longest_drawn_text, 'a');
  EXPECT_FALSE(fw::too_long_to_draw(ascii_at_limit));
  EXPECT_EQ(fw::shortened_for_drawing(ascii_at_limit), ascii_at_limit);

  const std::string one_more = ascii_at_limit + "b";
  EXPECT_TRUE(fw::too_long_to_draw(one_more));
  const std::string shortened = fw::shortened_for_drawing(one_more);
  EXPECT_EQ(characters(shortened), fw::longest_drawn_text);
  EXPECT_EQ(shortened, std::string(fw::longest_drawn_text - 1, 'a') + "\u2026");

  // Counted in characters, not bytes: 1000 three-byte characters fit.
  std::string wide;
  for (std::size_t i = 0; i < fw::longest_drawn_text; ++i) wide += "\u65e5";
  EXPECT_FALSE(fw::too_long_to_draw(wide));
  std::string huge;
  for (int i = 0; i < 300000; ++i) huge += "\u00e9";
  const std::string cut = fw::shortened_for_drawing(huge);
  EXPECT_EQ(characters(cut), fw::longest_drawn_text);
  EXPECT_EQ(cut.substr(cut.size() - 3), "\u2026");
  // The first four bytes are two whole two-byte characters, so the cut kept characters intact from
  // the start.
  EXPECT_EQ(cut.substr(0, 4), "\u00e9\u00e9");

  EXPECT_EQ(fw::shortened_for_drawing(""), "");
}

TEST(PageRecovery, AFewReloadsThenTheWindowStopsTrying) {
  fw::PageRecovery recovery;
  // A fixed base time keeps the test independent of the real clock.
  const auto t = fw::PageRecovery::Clock::time_point{} + 1000s;
  for (int i = 0; i < fw::PageRecovery::most_reloads; ++i)
    EXPECT_TRUE(recovery.reload_allowed(t + i * 1s)) << i;
  // Once most_reloads reloads have been allowed, further reloads within the window are refused.
  EXPECT_FALSE(recovery.reload_allowed(t + 5s));
  EXPECT_FALSE(recovery.reload_allowed(t + 30s)) << "within a minute of the last reload";
}

TEST(PageRecovery, APageThatLivedAWhileOrANewNavigationStartsAfresh) {
  const auto t = fw::PageRecovery::Clock::time_point{} + 1000s;
  {
    fw::PageRecovery recovery;
    for (int i = 0; i < fw::PageRecovery::most_reloads; ++i) recovery.reload_allowed(t);
    // A reload requested more than `settled` after the burst starts the count over.
    EXPECT_TRUE(recovery.reload_allowed(t + fw::PageRecovery::settled + 1s));
  }
  {
    fw::PageRecovery recovery;
    for (int i = 0; i < fw::PageRecovery::most_reloads; ++i) recovery.reload_allowed(t);
    recovery.reset();
    EXPECT_TRUE(recovery.reload_allowed(t + 1s));
  }
}

}  // namespace
