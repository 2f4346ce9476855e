/*
 * Tests the start-up helpers in shell. run_config_thread runs a context-building job on its own
 * pthread and returns an outcome holding either the built context or an error. context_or_exit and
 * fatal end the process with code 101 after printing a message, checked in gtest death tests.
 * focus_main_window focuses the window labelled main only when one has been built.
 */
#include "main/entry.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>

#include "framework/app.hpp"

namespace {

// A job that only returns a default Context, for cases where just the thread start matters.
fw::Context empty_context() { return fw::Context{}; }

TEST(ConfigThread, RunsTheJobOnANamedThreadWithAnEightMebibyteStack) {
  std::size_t stack = 0;
  char name[32] = {};
  pthread_t caller = pthread_self();
  bool other_thread = false;
  // The lambda captures by reference; its writes are read after the call returns, which holds
  // because the outcome carries the context the job returned.
  auto outcome = shell::run_config_thread([&] {
    pthread_attr_t attr;
    // pthread_getattr_np fills attr with the running thread's real attributes, including its stack
    // size; attr must be destroyed afterwards.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    pthread_getname_np(pthread_self(), name, sizeof name);
    other_thread = !pthread_equal(caller, pthread_self());
    fw::Context context;
    context.config.identity.identifier = "made on the thread";
    return context;
  });
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(outcome->config.identity.identifier, "made on the thread");
  EXPECT_TRUE(other_thread);
  EXPECT_STREQ(name, shell::config_thread_name);
  EXPECT_EQ(stack, shell::config_thread_stack_size);
  // 8 * 1024 * 1024 is 8388608 bytes.
  EXPECT_EQ(shell::config_thread_stack_size, 8u * 1024 * 1024);
}

TEST(ConfigThread, AFailingJobIsReportedAsAFailedThread) {
  // An exception from the job becomes an error with the fixed config_failed_line text and no error
  // code instead of escaping the thread.
  auto outcome = shell::run_config_thread([]() -> fw::Context { throw std::bad_alloc(); });
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().message, shell::config_failed_line);
  EXPECT_FALSE(outcome.error().code);
}

TEST(ConfigThread, AThreadThatCannotStartIsReported) {
  // No machine here grants a stack of this size.
  auto outcome = shell::run_config_thread(empty_context, std::size_t{1} << 62);
  // Thread creation itself fails here, so the error carries a system error code and a non-empty
  // message.
  ASSERT_FALSE(outcome.ok());
  EXPECT_TRUE(outcome.error().code);
  EXPECT_FALSE(outcome.error().message.empty());
}

TEST(ConfigThreadDeathTest, FailuresEndWithExitCode101AndTheirTexts) {
  // The third argument is a regular expression searched for in standard error, not the whole
  // output.
  EXPECT_EXIT(shell::context_or_exit(fw::make_error(shell::config_failed_line)),
              ::testing::ExitedWithCode(101),
              "the generated configuration failed during creation\n");
  // With an error code the text is prefixed by the source file name and a position, matched by the
  // digit pattern, and the stack size wording.
  EXPECT_EXIT(shell::context_or_exit(
                  fw::make_error("Resource temporarily unavailable",
                                 std::make_error_code(std::errc::resource_unavailable_try_again))),
              ::testing::ExitedWithCode(101),
              "entry.cpp:[0-9]+: unable to create thread with 8MiB stack: Resource temporarily "
              "unavailable");
  EXPECT_EXIT(shell::fatal("could not start Ketra Palvo: no display"),
              ::testing::ExitedWithCode(101), "could not start Ketra Palvo: no display");
}

// Counts set_focus calls and always reports failure, to show focus_main_window ignores the answer.
class FocusWindow : public fw::NativeWindow {
 public:
  const std::string& label() const override { return label_text; }
  fw::Result<void> navigate(const url::Url&) override { return {}; }
  fw::Result<void> eval(std::string) override { return {}; }
  fw::Result<void> set_focus() override {
    ++focused;
    return fw::make_error("the event loop is closed");
  }
  std::string label_text = "main";
  int focused = 0;
};

// Hands back the same FocusWindow on every create, so the test keeps a handle to the built window.
class OneWindowFactory : public fw::WindowFactory {
 public:
  explicit OneWindowFactory(std::shared_ptr<FocusWindow> w) : window(std::move(w)) {}
  fw::Result<std::shared_ptr<fw::NativeWindow>> create(fw::WindowOptions) override {
    return std::shared_ptr<fw::NativeWindow>(window);
  }
  std::shared_ptr<FocusWindow> window;
};

TEST(FocusMainWindow, FocusesMainIgnoringItsAnswerAndDoesNothingWithoutIt) {
  auto core = std::make_shared<fw::AppCore>("com.ketra.ketra-palvo");
  auto window = std::make_shared<FocusWindow>();
  core->window_factory = std::make_shared<OneWindowFactory>(window);
  fw::AppHandle app(core);

  // The arguments and working folder differ between the two calls; only whether main exists
  // decides the outcome.
  shell::focus_main_window(app, {"ketra-palvo-desktop", "--some-file"}, "/tmp");
  EXPECT_EQ(window->focused, 0);  // no window yet: nothing happens

  // Building registers the window under the label main, which the second call then finds.
  ASSERT_TRUE(fw::WindowBuilder(app, "main", "index.html").build());
  shell::focus_main_window(app, {"ketra-palvo-desktop", "/a/file", "--flag"}, "/elsewhere");
  EXPECT_EQ(window->focused, 1);
}

}  // namespace
