#include "main/line_protocol.hpp"

#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fakes.hpp"
#include "main/page_notices.hpp"

namespace {

using namespace shell_test;

// What the backend receives for the start-up text used below.
const std::string startup_text = "Start-up: caf\xC3\xA9 \"quoted\" \\ and\ttab";
const std::string startup_line =
    "{\"configured\":false,\"status\":\"Start-up: caf\xC3\xA9 \\\"quoted\\\" \\\\ and\\ttab\"}\n";
// What a check answers with the switch off.
const std::string check_line =
    "{\"configured\":false,\"status\":\"Unsigned preview: signed updates are not configured "
    "yet.\"}\n";

class ReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.emplace_state<shell::Backend>();
    auto sink = make_pipe();
    sink_read_ = std::move(sink.read);
    fw::os::ChildProcess child;
    child.stdin_pipe = std::move(sink.write);
    auto& backend = app_.state<shell::Backend>();
    std::lock_guard lock(backend.mutex);
    backend.child = std::move(child);
  }

  // Starts the reader on its own thread, as the shell does.
  void start() {
    auto out = make_pipe();
    out_write_ = std::move(out.write);
    done_ = std::async(std::launch::async, [this, pipe = std::move(out.read)]() mutable {
      shell::read_backend_output(app_, window_, startup_text, origin_, ready_, std::move(pipe));
    });
  }

  void feed(std::string_view bytes) { write_text(out_write_.get(), bytes); }

  // Ends the output and waits for the reader to finish.
  void finish() {
    out_write_.reset();
    ASSERT_EQ(done_.wait_for(10s), std::future_status::ready);
  }

  void run(std::string_view bytes) {
    start();
    feed(bytes);
    finish();
  }

  // Waits for `count` lines on the backend's input, then a little longer for
  // lines that should not come.
  std::vector<std::string> received_lines(std::size_t count) {
    eventually([&] {
      received_ += drain_now(sink_read_.get());
      return std::count(received_.begin(), received_.end(), '\n') >= std::ptrdiff_t(count);
    });
    std::this_thread::sleep_for(50ms);
    received_ += drain_now(sink_read_.get());
    std::vector<std::string> lines;
    std::size_t begin = 0;
    for (std::size_t end; (end = received_.find('\n', begin)) != std::string::npos; begin = end + 1)
      lines.push_back(received_.substr(begin, end + 1 - begin));
    EXPECT_EQ(begin, received_.size()) << "a line without its line feed";
    return lines;
  }

  std::optional<std::string> stored_origin() {
    std::lock_guard lock(origin_->mutex);
    return origin_->origin;
  }

  fw::AppHandle app_ = make_app();
  std::shared_ptr<FakeWindow> fake_ = std::make_shared<FakeWindow>();
  fw::Window window_{fake_};
  std::shared_ptr<shell::BackendOrigin> origin_ = std::make_shared<shell::BackendOrigin>();
  std::shared_ptr<std::atomic<bool>> ready_ = std::make_shared<std::atomic<bool>>(false);
  // Destroyed after the pipe ends below, so a failed test cannot hang here.
  std::future<void> done_;
  fw::os::Handle sink_read_, out_write_;
  std::string received_;
};

struct ReaderCase {
  const char* name;
  std::string output;
  std::vector<std::string> navigations;
  std::optional<std::string> origin;
  std::size_t startup_lines;
  std::size_t check_lines;

  friend void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.name; }
};

std::string ready_line(std::string_view address, std::string_view end = "\n") {
  return std::string(R"({"ready":")") + std::string(address) + "\"}" + std::string(end);
}
const std::string check = "{\"action\":\"check_update\"}\n";

class ReaderTable : public ReaderTest, public ::testing::WithParamInterface<ReaderCase> {};

TEST_P(ReaderTable, ReactsToTheOutput) {
  const auto& c = GetParam();
  run(c.output);
  auto lines = received_lines(c.startup_lines + c.check_lines);
  std::map<std::string, std::size_t> counts;
  for (auto& line : lines) ++counts[line];
  EXPECT_EQ(lines.size(), c.startup_lines + c.check_lines);
  EXPECT_EQ(counts[startup_line], c.startup_lines);
  EXPECT_EQ(counts[check_line], c.check_lines);
  EXPECT_EQ(fake_->hrefs(), c.navigations);
  EXPECT_EQ(stored_origin(), c.origin);
  EXPECT_EQ(ready_->load(), !c.navigations.empty());
  // The output always ends in the stopped page, and nothing else is shown.
  EXPECT_EQ(fake_->scripts(), std::vector<std::string>{shell::stopped_page_script});
}

const std::string app8000 = "http://127.0.0.1:8000/app";

INSTANTIATE_TEST_SUITE_P(
    Lines, ReaderTable,
    ::testing::Values(
        ReaderCase{"lf", ready_line(app8000), {app8000}, "http://127.0.0.1:8000", 1, 0},
        ReaderCase{"crlf", ready_line(app8000, "\r\n"), {app8000}, "http://127.0.0.1:8000", 1, 0},
        ReaderCase{"unterminated last line",
                   ready_line(app8000, ""),
                   {app8000},
                   "http://127.0.0.1:8000",
                   1,
                   0},
        ReaderCase{"short ipv4",
                   ready_line("http://127.1:8000/app"),
                   {app8000},
                   "http://127.0.0.1:8000",
                   1,
                   0},
        ReaderCase{"capitals",
                   ready_line("HTTP://127.0.0.1:8000/app"),
                   {app8000},
                   "http://127.0.0.1:8000",
                   1,
                   0},
        ReaderCase{"refused addresses",
                   ready_line("http://localhost:8000/") + ready_line("http://[::1]:8000/") +
                       ready_line("https://127.0.0.1:8000/") + ready_line("http://127.0.0.1:80/") +
                       ready_line("http://127.0.0.1/"),
                   {},
                   std::nullopt,
                   0,
                   0},
        ReaderCase{"refused ready with action",
                   R"({"ready":"http://localhost:8000/","action":"check_update"})"
                   "\n",
                   {},
                   std::nullopt,
                   0,
                   0},
        ReaderCase{"ready null with action",
                   R"({"ready":null,"action":"check_update"})"
                   "\n",
                   {},
                   std::nullopt,
                   0,
                   1},
        ReaderCase{"action variants",
                   R"({"action":"Check_update"})"
                   "\n"
                   R"({"action":"check_update "})"
                   "\n"
                   R"({"action":" check_update"})"
                   "\n"
                   R"({"action":"CHECK_UPDATE"})"
                   "\n",
                   {},
                   std::nullopt,
                   0,
                   0},
        ReaderCase{"two values on a line, array, empty line",
                   R"({"action":"check_update"} {"action":"check_update"})"
                   "\n"
                   R"([{"action":"check_update"}])"
                   "\n"
                   "\n"
                   "\r\n",
                   {},
                   std::nullopt,
                   0,
                   0},
        ReaderCase{"ignored lines do not stop the reading",
                   "garbage\n[]\n\n" + ready_line(app8000),
                   {app8000},
                   "http://127.0.0.1:8000",
                   1,
                   0},
        ReaderCase{"invalid utf-8 ends the reading",
                   "{\"x\":\"\xC0\xAF\"}\n" + ready_line(app8000) + check,
                   {},
                   std::nullopt,
                   0,
                   0},
        ReaderCase{
            "invalid utf-8 after a ready line",
            ready_line(app8000) + "\xED\xA0\x80\n" + ready_line("http://127.0.0.1:9000/") + check,
            {app8000},
            "http://127.0.0.1:8000",
            1,
            0},
        ReaderCase{"invalid unterminated last line", check + "\xFF", {}, std::nullopt, 0, 1},
        ReaderCase{"second ready with another port",
                   ready_line(app8000) + ready_line("http://127.0.0.1:9000/other?x#y"),
                   {app8000, "http://127.0.0.1:9000/other?x#y"},
                   "http://127.0.0.1:9000",
                   2,
                   0},
        ReaderCase{"two check_update lines", check + check, {}, std::nullopt, 0, 2},
        ReaderCase{"checks and ready mixed",
                   check + ready_line(app8000) + check + check,
                   {app8000},
                   "http://127.0.0.1:8000",
                   1,
                   3},
        ReaderCase{"nothing at all", "", {}, std::nullopt, 0, 0}),
    [](const auto& info) {
      std::string name;
      for (char ch : std::string(info.param.name)) name += std::isalnum(ch) ? ch : '_';
      return name;
    });

TEST_F(ReaderTest, StoresOriginThenSendsStatusThenNavigatesThenSetsReady) {
  std::optional<std::string> origin_seen;
  int queued_bytes = -1;
  bool ready_seen = true;
  fake_->on_navigate = [&](const url::Url&) {
    origin_seen = stored_origin();
    ::ioctl(sink_read_.get(), FIONREAD, &queued_bytes);
    ready_seen = ready_->load();
  };
  run(ready_line(app8000));
  EXPECT_EQ(origin_seen, "http://127.0.0.1:8000");
  EXPECT_EQ(queued_bytes, static_cast<int>(startup_line.size()));
  EXPECT_FALSE(ready_seen);
  EXPECT_TRUE(ready_->load());
}

TEST_F(ReaderTest, RefusedNavigationLeavesReadyUnset) {
  fake_->accept_navigation = false;
  run(ready_line(app8000));
  EXPECT_EQ(fake_->hrefs(), std::vector<std::string>{app8000});  // no retry
  EXPECT_EQ(stored_origin(), "http://127.0.0.1:8000");
  EXPECT_EQ(received_lines(1), std::vector<std::string>{startup_line});
  EXPECT_FALSE(ready_->load());
}

TEST_F(ReaderTest, InvalidUtf8StopsReadingWithoutWaitingForTheEnd) {
  start();
  feed(ready_line(app8000) + "\x80\n" + ready_line("http://127.0.0.1:9000/"));
  // The output stays open: the reader ends on its own.
  ASSERT_EQ(done_.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(fake_->hrefs(), std::vector<std::string>{app8000});
  EXPECT_EQ(fake_->scripts(), std::vector<std::string>{shell::stopped_page_script});
  // It closed its end of the pipe.
  EXPECT_FALSE(fw::os::write_all(out_write_.get(), std::span("x", 1)));
}

TEST_F(ReaderTest, LinesLongerThanTheBufferAndSplitWrites) {
  std::string path(50000, 'p');
  std::string line = ready_line("http://127.0.0.1:8000/" + path, "\r\n");
  start();
  for (std::size_t i = 0; i < line.size(); i += 777) {
    feed(std::string_view(line).substr(i, 777));
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  finish();
  EXPECT_EQ(fake_->hrefs(), std::vector<std::string>{"http://127.0.0.1:8000/" + path});
}

TEST_F(ReaderTest, EndOfOutputKeepsTheProcessStoredAndTheOrigin) {
  run(ready_line(app8000));
  auto& backend = app_.state<shell::Backend>();
  std::lock_guard lock(backend.mutex);
  ASSERT_TRUE(backend.child.has_value());
  EXPECT_TRUE(backend.child->stdin_pipe.has_value());
  EXPECT_EQ(stored_origin(), "http://127.0.0.1:8000");
}

}  // namespace
