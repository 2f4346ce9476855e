/*
 * Unit tests for framework pieces the shell relies on: SemVer parsing, the strict JSON reader, the
 * type-keyed StateMap, the TaskRuntime worker pool, the PathResolver folders, Assets holding bad
 * bytes, and WindowBuilder with a recording factory. TaskRuntime tests keep their runtimes in
 * statics that are never freed, because worker threads are detached and keep running after the
 * test. PathResolverTest saves HOME and XDG_DATA_HOME before each test and restores them after,
 * since the tests change the process environment.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "framework/app.hpp"
#include "framework/assets.hpp"
#include "framework/json_reader.hpp"
#include "framework/semver.hpp"

namespace {

TEST(SemVer, ParsesAndRejects) {
  struct Case {
    const char* text;
    std::optional<fw::SemVer> expected;
  };
  // Rejected forms: a leading zero in a numeric part or numeric pre-release identifier, an empty
  // pre-release or build part, an empty identifier between dots, any surrounding text, and a major
  // part too large to hold; "0A" passes because it is not all digits.
  const Case cases[] = {
      {"0.3.6", fw::SemVer{0, 3, 6, "", ""}},
      {"1.2.3-rc.1+build.5", fw::SemVer{1, 2, 3, "rc.1", "build.5"}},
      {"10.20.30", fw::SemVer{10, 20, 30, "", ""}},
      {"1.0.0-0A.is.legal", fw::SemVer{1, 0, 0, "0A.is.legal", ""}},
      {"1.2", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"01.2.3", std::nullopt},
      {"1.2.3-01", std::nullopt},
      {"1.2.3-", std::nullopt},
      {"1.2.3+", std::nullopt},
      {"1.2.3-a..b", std::nullopt},
      {" 1.2.3", std::nullopt},
      {"v1.2.3", std::nullopt},
      {"", std::nullopt},
      {"99999999999999999999.0.0", std::nullopt},
  };
  // Comparing optionals means an accepted text must also yield exactly the listed fields.
  for (const auto& c : cases) EXPECT_EQ(fw::SemVer::parse(c.text), c.expected) << c.text;
}

TEST(JsonReader, AcceptsOneValueWithWhitespaceAroundItAndNothingElse) {
  using namespace std::string_view_literals;
  struct Case {
    std::string_view text;
    std::optional<nlohmann::json> expected;
  };
  const Case cases[] = {
      {R"({"a":1})", nlohmann::json{{"a", 1}}},
      {" \t\r\n[1, 2]\n ", nlohmann::json::array({1, 2})},
      {"true", nlohmann::json(true)},
      {R"({"a":1,"a":2})", nlohmann::json{{"a", 2}}},
      {R"("\u0000")", nlohmann::json(std::string(1, '\0'))},
      {"\xEF\xBB\xBF{}", std::nullopt},
      {"{}\0"sv, std::nullopt},
      {"{}\0garbage"sv, std::nullopt},
      {"\"a\0b\""sv, std::nullopt},
      {"{} {}", std::nullopt},
      {"{}x", std::nullopt},
      {"{", std::nullopt},
      {"", std::nullopt},
      {"  ", std::nullopt},
  };
  for (const auto& c : cases) {
    // PrintToString escapes control bytes so the failing case is readable.
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(fw::read_json(c.text), c.expected);
  }
}

TEST(StateMap, FirstRegistrationStaysAndLookupsFindIt) {
  fw::StateMap state;
  EXPECT_EQ(state.try_get<int>(), nullptr);
  // manage succeeds only for the first value of a type; the second int is refused and 7 stays.
  EXPECT_TRUE(state.manage(7));
  EXPECT_FALSE(state.manage(8));
  ASSERT_NE(state.try_get<int>(), nullptr);
  EXPECT_EQ(state.get<int>(), 7);
  // Pinned holds a mutex, so it cannot be copied or moved; emplace builds it in place.
  struct Pinned {
    std::mutex mutex;
    int value = 3;
  };
  EXPECT_TRUE(state.emplace<Pinned>());
  EXPECT_EQ(state.get<Pinned>().value, 3);
}

TEST(StateMapDeathTest, RequiredLookupOfMissingStateAborts) {
  fw::StateMap state;
  // get on a type never managed aborts with this message, whereas try_get returns null.
  EXPECT_DEATH((void)state.get<double>(), "state not managed");
}

TEST(TaskRuntime, RunsTasksConcurrentlyOnWorkers) {
  // Workers are detached and outlive the test, as they outlive the program's
  // start-up: everything they touch is kept alive by them.
  static auto* runtime = new fw::TaskRuntime(4);
  struct Shared {
    std::mutex mutex;
    std::condition_variable cv;
    int arrived = 0;
    std::atomic<bool> same_thread{false};
  };
  // Each task holds a copy of the shared_ptr, so Shared stays alive in the workers after the test
  // returns.
  auto shared = std::make_shared<Shared>();
  auto caller = std::this_thread::get_id();
  // Three tasks that wait for each other only finish if they run at once.
  for (int i = 0; i < 3; ++i) {
    // Each task counts itself in and waits until three have arrived; if fewer than three run at
    // once the first waits out its 5 s, and the test's own 5 s wait fails.
    runtime->spawn([shared, caller] {
      // spawn must hand the task to a worker, never run it on the calling thread.
      if (std::this_thread::get_id() == caller) shared->same_thread = true;
      std::unique_lock lock(shared->mutex);
      ++shared->arrived;
      shared->cv.notify_all();
      shared->cv.wait_for(lock, std::chrono::seconds(5), [&] { return shared->arrived >= 3; });
    });
  }
  std::unique_lock lock(shared->mutex);
  EXPECT_TRUE(
      shared->cv.wait_for(lock, std::chrono::seconds(5), [&] { return shared->arrived >= 3; }));
  EXPECT_FALSE(shared->same_thread);
}

// A worker that has just finished a task and gone idle must not be woken
// for two tasks spawned back to back: the second would wait behind the
// first while the pool could still grow.
TEST(TaskRuntime, TaskNeverWaitsBehindAnotherWhileThePoolCanGrow) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable cv;
    bool warm = false, release = false, short_ran = false;
  };
  // The first worker may not be idle yet when the warm-up reports done, so
  // the case is tried in several fresh pools.
  // Workers outlive the test, so the pools do too.
  static auto* runtimes = new std::vector<std::unique_ptr<fw::TaskRuntime>>();
  // Fifty rounds, each with a new pool of four workers kept in runtimes.
  for (int round = 0; round < 50; ++round) {
    auto* runtime = runtimes->emplace_back(std::make_unique<fw::TaskRuntime>(4)).get();
    auto shared = std::make_shared<Shared>();
    // set takes a pointer to one bool member of Shared, sets it under the lock and wakes every
    // waiter.
    auto set = [shared](bool Shared::*flag) {
      std::lock_guard lock(shared->mutex);
      (*shared).*flag = true;
      shared->cv.notify_all();
    };
    // Once this task returns, one worker sits idle, which is the case under test.
    runtime->spawn([set] { set(&Shared::warm); });
    {
      std::unique_lock lock(shared->mutex);
      ASSERT_TRUE(
          shared->cv.wait_for(lock, std::chrono::seconds(10), [&] { return shared->warm; }));
    }
    // The long task holds its worker until release is set or 30 s pass; wait_for drops the mutex
    // while waiting so set can still take it.
    runtime->spawn([shared] {
      std::unique_lock lock(shared->mutex);
      shared->cv.wait_for(lock, std::chrono::seconds(30), [&] { return shared->release; });
    });
    // The short task must get a worker of its own; queued behind the long task it would not run
    // within the 10 s wait.
    runtime->spawn([set] { set(&Shared::short_ran); });
    bool ran;
    {
      std::unique_lock lock(shared->mutex);
      ran = shared->cv.wait_for(lock, std::chrono::seconds(10), [&] { return shared->short_ran; });
    }
    set(&Shared::release);
    // release was set just before this, so a failing round does not leave the long task blocked
    // for its full 30 s.
    ASSERT_TRUE(ran) << "the short task waited behind the long one in round " << round;
  }
}

class PathResolverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Kept as optionals so a variable that was unset is unset again afterwards, not set to an
    // empty string.
    if (const char* v = std::getenv("XDG_DATA_HOME")) saved_xdg_ = v;
    if (const char* v = std::getenv("HOME")) saved_home_ = v;
  }
  void TearDown() override {
    restore("XDG_DATA_HOME", saved_xdg_);
    restore("HOME", saved_home_);
  }
  static void restore(const char* name, const std::optional<std::string>& value) {
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  std::optional<std::string> saved_xdg_, saved_home_;
};

TEST_F(PathResolverTest, DataFolderFollowsXdgThenHome) {
  // One resolver gives three different answers below, so app_data_dir reads the environment on
  // each call.
  fw::PathResolver paths("com.ketra.ketra-palvo");
  setenv("HOME", "/home/someone", 1);
  setenv("XDG_DATA_HOME", "/tmp/xdg data", 1);
  // An absolute XDG_DATA_HOME is used as it stands, spaces included, with the identifier appended.
  EXPECT_EQ(paths.app_data_dir().value(), "/tmp/xdg data/com.ketra.ketra-palvo");
  // A relative XDG_DATA_HOME is not valid and falls back to the default.
  setenv("XDG_DATA_HOME", "relative/data", 1);
  EXPECT_EQ(paths.app_data_dir().value(), "/home/someone/.local/share/com.ketra.ketra-palvo");
  unsetenv("XDG_DATA_HOME");
  // With XDG_DATA_HOME unset the base is .local/share under HOME.
  EXPECT_EQ(paths.app_data_dir().value(), "/home/someone/.local/share/com.ketra.ketra-palvo");
}

TEST(PathResolver, ResourceFolderIsTheExecutablesFolder) {
  fw::PathResolver paths("com.ketra.ketra-palvo");
  auto dir = paths.resource_dir();
  ASSERT_TRUE(dir);
  EXPECT_TRUE(std::filesystem::exists(*dir / "startup_tests"));
}

TEST(Assets, MalformedStoredBytesGiveNothing) {
  static const std::uint8_t garbage[] = {0xff, 0x00, 0x13, 0x37};
  // find only checks the key, so the entry is found even though its bytes are not valid Brotli.
  fw::Assets assets(1, {{0, 0}}, {{"/x.html", garbage}});
  EXPECT_NE(assets.find("/x.html"), nullptr);
  EXPECT_EQ(assets.get("/x.html"), std::nullopt);
  // Empty input also decompresses to nothing.
  EXPECT_EQ(fw::brotli_decompress({}), std::nullopt);
}

// Takes its label from the window options and counts focus requests atomically while refusing each
// one.
class RecordingWindow : public fw::NativeWindow {
 public:
  explicit RecordingWindow(std::string label) : label_(std::move(label)) {}
  const std::string& label() const override { return label_; }
  fw::Result<void> navigate(const url::Url&) override { return {}; }
  fw::Result<void> eval(std::string) override { return {}; }
  fw::Result<void> set_focus() override {
    ++focus_requests;
    return fw::make_error("focus refused");
  }
  std::atomic<int> focus_requests{0};

 private:
  std::string label_;
};

class RecordingFactory : public fw::WindowFactory {
 public:
  // Records every options set and every window made, returning the new window as a NativeWindow.
  fw::Result<std::shared_ptr<fw::NativeWindow>> create(fw::WindowOptions options) override {
    made_options.push_back(options);
    auto window = std::make_shared<RecordingWindow>(options.label);
    made.push_back(window);
    return std::shared_ptr<fw::NativeWindow>(window);
  }
  std::vector<fw::WindowOptions> made_options;
  std::vector<std::shared_ptr<RecordingWindow>> made;
};

TEST(WindowBuilder, BuildsOnceForALabelAndIsFoundAgain) {
  auto core = std::make_shared<fw::AppCore>("com.ketra.ketra-palvo");
  auto factory = std::make_shared<RecordingFactory>();
  core->window_factory = factory;
  fw::AppHandle app(core);
  // Before any build the label is not known to the app.
  EXPECT_FALSE(app.get_window("main"));
  auto window = fw::WindowBuilder(app, "main", "index.html").title("T").inner_size(10, 20).build();
  ASSERT_TRUE(window);
  ASSERT_EQ(factory->made_options.size(), 1u);
  EXPECT_EQ(factory->made_options[0].app_page, "index.html");
  EXPECT_EQ(factory->made_options[0].inner_width, 10);
  EXPECT_EQ(factory->made_options[0].inner_height, 20);
  auto found = app.get_window("main");
  ASSERT_TRUE(found);
  // The lookup wraps the same native object the build returned.
  EXPECT_EQ(found->native(), window->native());
  // A second build with a taken label fails without calling the factory again.
  EXPECT_FALSE(fw::WindowBuilder(app, "main", "index.html").build());
  EXPECT_EQ(factory->made_options.size(), 1u);
}

}  // namespace
