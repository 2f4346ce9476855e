/*
 * Tests fw::ScriptQueue. The queue holds submitted scripts while a load is pending and hands them
 * back when it finishes, or when the window's own requested load is refused. submit returns the
 * script for immediate running only when nothing is loading.
 */
#include "framework/script_queue.hpp"

#include <gtest/gtest.h>

namespace {

using Scripts = std::vector<std::string>;

// A new queue counts as loading, so scripts wait for the first load to finish.
TEST(ScriptQueue, HoldsScriptsUntilTheFirstLoadHasFinished) {
  fw::ScriptQueue queue;
  EXPECT_EQ(queue.submit("a"), std::nullopt);
  EXPECT_EQ(queue.submit("b"), std::nullopt);
  EXPECT_EQ(queue.load_finished(), (Scripts{"a", "b"}));
  EXPECT_EQ(queue.submit("c"), "c");
  EXPECT_EQ(queue.load_finished(), Scripts{});
}

TEST(ScriptQueue, AnyLoadHoldsScriptsForTheNextDocument) {
  fw::ScriptQueue queue;
  queue.load_finished();
  queue.load_started();  // the page's own navigation
  EXPECT_EQ(queue.submit("x"), std::nullopt);
  EXPECT_EQ(queue.load_finished(), Scripts{"x"});
}

TEST(ScriptQueue, ARefusalOfTheWindowsOwnLoadReleasesTheHeldScripts) {
  fw::ScriptQueue queue;
  queue.load_finished();
  // load_requested records an address; only a refusal of that exact address releases the held
  // scripts.
  queue.load_requested("http://127.0.0.1:9/a");
  EXPECT_EQ(queue.submit("s"), std::nullopt);
  // Someone else's refused load is no news for the scripts.
  EXPECT_EQ(queue.load_refused("https://example.com/"), Scripts{});
  EXPECT_TRUE(queue.loading());
  EXPECT_EQ(queue.load_refused("http://127.0.0.1:9/a"), Scripts{"s"});
  EXPECT_FALSE(queue.loading());
  EXPECT_EQ(queue.submit("t"), "t");
  // Once settled, the same address refused again hands back nothing twice.
  EXPECT_EQ(queue.load_refused("http://127.0.0.1:9/a"), Scripts{});
}

TEST(ScriptQueue, AFinishedLoadForgetsTheRequestedAddress) {
  fw::ScriptQueue queue;
  // A finished load forgets the requested address, so a later refusal of it releases nothing.
  queue.load_requested("http://127.0.0.1:9/");
  queue.load_finished();
  queue.load_started();
  EXPECT_EQ(queue.submit("late"), std::nullopt);
  EXPECT_EQ(queue.load_refused("http://127.0.0.1:9/"), Scripts{});
  EXPECT_EQ(queue.load_finished(), Scripts{"late"});
}

}  // namespace
