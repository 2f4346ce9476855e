#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "fakes.hpp"
#include "main/backend_process.hpp"
#include "main/line_protocol.hpp"
#include "main/page_notices.hpp"

namespace {

using namespace shell_test;

// A backend whose standard input is a pipe that the test reads.
class SendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.emplace_state<shell::Backend>();
    auto sink = make_pipe();
    sink_read_ = std::move(sink.read);
    stdin_fd_ = sink.write.get();
    fw::os::ChildProcess child;
    child.stdin_pipe = std::move(sink.write);
    auto& backend = app_.state<shell::Backend>();
    std::lock_guard lock(backend.mutex);
    backend.child = std::move(child);
  }

  // Reads the backend's input on a thread until it ends.
  std::future<std::string> read_until_end() {
    return std::async(std::launch::async, [fd = sink_read_.get()] {
      std::string all;
      char buffer[65536];
      for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
        all.append(buffer, static_cast<std::size_t>(got));
      return all;
    });
  }

  fw::AppHandle app_ = make_app();
  fw::os::Handle sink_read_;
  int stdin_fd_ = -1;
};

TEST_F(SendTest, StatusLineIsCompactSortedAndEndsInOneLineFeed) {
  shell::send_to_backend(
      app_, shell::update_status_line("Unsigned preview: signed updates are not configured yet."));
  std::string got = drain_now(sink_read_.get());
  EXPECT_EQ(got,
            "{\"configured\":false,\"status\":\"Unsigned preview: signed updates are not "
            "configured yet.\"}\n");
  EXPECT_EQ(got.size(), 89u);
}

TEST_F(SendTest, TextsAreEscapedAsJsonRequiresAndOtherwiseUtf8) {
  struct Case {
    std::string status, json;
  };
  const Case cases[] = {
      {"caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80"},
      {"say \"hi\" \\ there", "say \\\"hi\\\" \\\\ there"},
      {"line\nfeed\r\t\x01", "line\\nfeed\\r\\t\\u0001"},
      {"slash / stays", "slash / stays"},
      // Not UTF-8: replaced, never thrown.
      {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
  };
  for (const auto& c : cases) {
    shell::send_to_backend(app_, shell::update_status_line(c.status));
    EXPECT_EQ(drain_now(sink_read_.get()),
              "{\"configured\":false,\"status\":\"" + c.json + "\"}\n");
  }
}

TEST_F(SendTest, AnyValueGoesOutCompactWithSortedKeys) {
  shell::send_to_backend(app_,
                         nlohmann::json::parse(R"({ "z" : 1, "a" : [ 1, {"y":2,"b":null} ] })"));
  EXPECT_EQ(drain_now(sink_read_.get()), "{\"a\":[1,{\"b\":null,\"y\":2}],\"z\":1}\n");
}

TEST_F(SendTest, NothingIsWrittenWithoutAStoredProcessOrItsInput) {
  auto& backend = app_.state<shell::Backend>();
  {
    std::lock_guard lock(backend.mutex);
    backend.child->stdin_pipe.reset();
  }
  // The pipe is closed now: a write would fail, and none may be tried.
  shell::send_to_backend(app_, shell::update_status_line("x"));
  {
    std::lock_guard lock(backend.mutex);
    backend.child.reset();
  }
  shell::send_to_backend(app_, shell::update_status_line("x"));
  EXPECT_EQ(read_until_end().get(), "");

  auto bare = make_app();  // no Backend registered at all
  shell::send_to_backend(bare, shell::update_status_line("x"));
}

TEST_F(SendTest, AGoneBackendIsIgnored) {
  sink_read_.reset();
  shell::send_to_backend(app_, shell::update_status_line("lost"));
  shell::on_run_event(app_, fw::RunEvent::Exit);
  auto& backend = app_.state<shell::Backend>();
  std::lock_guard lock(backend.mutex);
  EXPECT_FALSE(backend.child.has_value());
}

// Lines far above the pipe's atomic size, so only the lock keeps them whole.
std::string big_status(int sender) { return std::string(20000, static_cast<char>('a' + sender)); }

void expect_whole_lines(std::string_view all, std::size_t& count) {
  count = 0;
  while (!all.empty()) {
    auto end = all.find('\n');
    ASSERT_NE(end, std::string_view::npos) << "unterminated line";
    auto line = all.substr(0, end + 1);
    all.remove_prefix(end + 1);
    if (line == "stop\n") {
      EXPECT_TRUE(all.empty()) << "something after stop";
      return;
    }
    bool whole = false;
    for (int sender = 0; sender < 8; ++sender)
      whole |= line == shell::update_status_line(big_status(sender)).dump() + "\n";
    ASSERT_TRUE(whole) << "interleaved line of " << line.size() << " bytes";
    ++count;
  }
}

TEST_F(SendTest, ConcurrentLinesNeverInterleave) {
  auto all = read_until_end();
  std::vector<std::thread> senders;
  for (int sender = 0; sender < 8; ++sender)
    senders.emplace_back([&, sender] {
      for (int i = 0; i < 40; ++i)
        shell::send_to_backend(app_, shell::update_status_line(big_status(sender)));
    });
  for (auto& t : senders) t.join();
  shell::on_run_event(app_, fw::RunEvent::Exit);
  std::string got = all.get();
  std::size_t count = 0;
  expect_whole_lines(got, count);
  EXPECT_EQ(count, 8u * 40u);
  EXPECT_TRUE(got.ends_with("}\nstop\n"));
}

TEST_F(SendTest, StopLandsBetweenLinesAndNothingFollows) {
  auto all = read_until_end();
  // Senders keep going until after the exit event, so it always meets them.
  std::atomic<bool> exited{false};
  std::atomic<int> sent{0};
  std::vector<std::thread> senders;
  for (int sender = 0; sender < 8; ++sender)
    senders.emplace_back([&, sender] {
      while (!exited) {
        shell::send_to_backend(app_, shell::update_status_line(big_status(sender)));
        ++sent;
      }
    });
  eventually([&] { return sent >= 50; });
  shell::on_run_event(app_, fw::RunEvent::Exit);
  exited = true;
  for (auto& t : senders) t.join();
  std::string got = all.get();
  std::size_t count = 0;
  expect_whole_lines(got, count);
  EXPECT_GE(count, 50u);
  EXPECT_TRUE(got.ends_with("}\nstop\n"));
}

TEST_F(SendTest, ExitWritesStopOnceAndClosesTheInput) {
  auto all = read_until_end();
  shell::on_run_event(app_, fw::RunEvent::Ready);
  shell::on_run_event(app_, fw::RunEvent::ExitRequested);
  {
    auto& backend = app_.state<shell::Backend>();
    std::lock_guard lock(backend.mutex);
    EXPECT_TRUE(backend.child.has_value()) << "only the exit event takes the process";
  }
  shell::on_run_event(app_, fw::RunEvent::Exit);
  shell::on_run_event(app_, fw::RunEvent::Exit);
  shell::send_to_backend(app_, shell::update_status_line("after exit"));
  ASSERT_EQ(all.wait_for(5s), std::future_status::ready) << "input not closed";
  EXPECT_EQ(all.get(), "stop\n");
}

TEST(OnRunEvent, WithoutBackendStateOrProcessDoesNothing) {
  auto bare = make_app();
  shell::on_run_event(bare, fw::RunEvent::Exit);
  auto app = make_app();
  app.emplace_state<shell::Backend>();
  shell::on_run_event(app, fw::RunEvent::Exit);
  EXPECT_FALSE(app.state<shell::Backend>().child.has_value());
}

TEST(WatchBackendStart, ShowsTheNoticeOnlyWhenNotReady) {
  for (bool is_ready : {false, true}) {
    auto fake = std::make_shared<FakeWindow>();
    auto flag = std::make_shared<std::atomic<bool>>(is_ready);
    auto before = std::chrono::steady_clock::now();
    shell::watch_backend_start(fw::Window(fake), flag, 20ms);
    EXPECT_GE(std::chrono::steady_clock::now() - before, 20ms);
    std::vector<std::string> expected;
    if (!is_ready) expected.push_back(shell::slow_start_script);
    EXPECT_EQ(fake->scripts(), expected) << "ready " << is_ready;
  }
}

}  // namespace
