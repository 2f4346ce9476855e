#include "main/navigation_policy.hpp"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fakes.hpp"

namespace {

using namespace shell_test;

class PolicyTest : public ::testing::Test {
 protected:
  void SetUp() override { app_.manage(fw::OpenerComponent{opener_}); }

  url::Url parsed(std::string_view text) {
    auto address = url::parse(text);
    EXPECT_TRUE(address.has_value()) << text;
    return address ? *address : *url::parse("about:invalid");
  }

  void set_origin(std::optional<std::string> value) {
    std::lock_guard lock(origin_.mutex);
    origin_.origin = std::move(value);
  }

  fw::AppHandle app_ = make_app();
  std::shared_ptr<FakeOpener> opener_ = std::make_shared<FakeOpener>();
  shell::BackendOrigin origin_;
};

struct NavigationCase {
  const char* address;
  bool allowed;
  const char* opened = nullptr;  // what reaches the browser, if anything
};

const char* const backend = "http://127.0.0.1:8000";

TEST_F(PolicyTest, BeforeReadyOnlyAppPages) {
  const NavigationCase cases[] = {
      {"palvo://palvo.localhost/index.html", true},
      {"palvo://elsewhere/index.html", true},  // the scheme alone suffices
      {"PALVO://palvo.localhost/index.html", true},
      {"http://palvo.localhost/index.html", true},  // the host alone suffices
      {"https://PALVO.LOCALHOST/", true},
      {"palvox://palvo.localhost.evil/", false},
      {"http://palvo.localhost.evil/", false},
      {"http://127.0.0.1:8000/", false},
      {"http://example.com/", false},
      {"https://example.com/", false},  // refused, and not opened either
      {"about:blank", false},
      {"data:text/html,hello", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell::allow_navigation(app_, origin_, parsed(c.address)), c.allowed) << c.address;
  }
  EXPECT_TRUE(opener_->opened().empty());
}

TEST_F(PolicyTest, AfterReadyOnlyTheBackendsOrigin) {
  set_origin(backend);
  const NavigationCase cases[] = {
      {"http://127.0.0.1:8000/", true},
      {"http://127.0.0.1:8000/any/path?q=1#frag", true},
      {"HTTP://127.0.0.1:8000/Case", true},
      {"http://127.1:8000/", true},
      {"http://user:pw@127.0.0.1:8000/", true},  // same origin: credentials play no part
      {"http://127.0.0.1:8001/", false},
      {"http://127.0.0.1/", false},
      {"http://localhost:8000/", false},
      {"http://[::1]:8000/", false},
      {"http://127.0.0.1:8000@example.com/", false},
      {"http://example.com/", false},
      {"palvo://palvo.localhost/index.html", false},
      {"http://palvo.localhost/index.html", false},
      {"about:blank", false},
      {"data:text/html,hello", false},
      {"blob:http://127.0.0.1:8000/0e5a", true},  // a blob's origin is its inner address's
      {"ftp://example.com/", false},
      {"https://127.0.0.1:8000/", false, "https://127.0.0.1:8000/"},
      {"https://example.com/", false, "https://example.com/"},
      {"HTTPS://EXAMPLE.COM/Path?Q#F", false, "https://example.com/Path?Q#F"},
      {"https://example.com:443/x", false, "https://example.com/x"},
      {"https://user@example.com/", false},
      {"https://:secret@example.com/", false},
      {"https://user:secret@example.com/", false},
  };
  for (const auto& c : cases) {
    auto before = opener_->opened().size();
    EXPECT_EQ(shell::allow_navigation(app_, origin_, parsed(c.address)), c.allowed) << c.address;
    auto opened = opener_->opened();
    if (c.opened) {
      ASSERT_EQ(opened.size(), before + 1) << c.address;
      EXPECT_EQ(opened.back(), c.opened);
    } else {
      EXPECT_EQ(opened.size(), before) << c.address << " was opened";
    }
  }
  // The system's default handler, not a named program.
  for (const auto& program : opener_->programs()) EXPECT_FALSE(program.has_value());
}

TEST_F(PolicyTest, ANewPortReplacesTheOldOrigin) {
  set_origin(backend);
  EXPECT_TRUE(shell::allow_navigation(app_, origin_, parsed("http://127.0.0.1:8000/")));
  set_origin("http://127.0.0.1:9000");
  EXPECT_FALSE(shell::allow_navigation(app_, origin_, parsed("http://127.0.0.1:8000/")));
  EXPECT_TRUE(shell::allow_navigation(app_, origin_, parsed("http://127.0.0.1:9000/")));
}

TEST_F(PolicyTest, OpenerFailureOrAbsenceChangesNothing) {
  set_origin(backend);
  opener_->fail = true;
  EXPECT_FALSE(shell::allow_navigation(app_, origin_, parsed("https://example.com/")));
  EXPECT_EQ(shell::handle_new_window(app_, parsed("https://example.com/"), {}),
            fw::NewWindowResponse::Deny);
  EXPECT_EQ(opener_->opened().size(), 2u);

  auto bare = make_app();  // no opener registered
  EXPECT_FALSE(shell::allow_navigation(bare, origin_, parsed("https://example.com/")));
  EXPECT_EQ(shell::handle_new_window(bare, parsed("https://example.com/"), {}),
            fw::NewWindowResponse::Deny);
}

TEST_F(PolicyTest, OriginLockIsHeldDuringTheOpenerCall) {
  set_origin(backend);
  std::vector<bool> taken;
  opener_->during_open = [&] {
    // Asked from another thread: the policy's own thread already holds it.
    std::thread([&] {
      bool got = origin_.mutex.try_lock();
      if (got) origin_.mutex.unlock();
      taken.push_back(got);
    }).join();
  };
  EXPECT_FALSE(shell::allow_navigation(app_, origin_, parsed("https://example.com/")));
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_FALSE(taken[0]);
  // And released afterwards.
  EXPECT_TRUE(origin_.mutex.try_lock());
  origin_.mutex.unlock();
}

struct NewWindowCase {
  const char* address;
  const char* opened;
};

TEST_F(PolicyTest, NewWindowsAreNeverCreated) {
  const NewWindowCase cases[] = {
      {"https://example.com/", "https://example.com/"},
      {"HTTPS://Example.COM/a", "https://example.com/a"},
      {"http://127.0.0.1:8000/", nullptr},  // the backend's own origin: nowhere
      {"http://example.com/", nullptr},
      {"https://user@example.com/", nullptr},
      {"https://user:pw@example.com/", nullptr},
      {"palvo://palvo.localhost/index.html", nullptr},
      {"about:blank", nullptr},
  };
  for (std::optional<std::string> stored :
       {std::optional<std::string>(), std::optional<std::string>(backend)}) {
    set_origin(stored);
    for (const auto& c : cases) {
      auto before = opener_->opened().size();
      fw::NewWindowFeatures features{10, 20, 300, 400};
      EXPECT_EQ(shell::handle_new_window(app_, parsed(c.address), features),
                fw::NewWindowResponse::Deny)
          << c.address;
      auto opened = opener_->opened();
      if (c.opened) {
        ASSERT_EQ(opened.size(), before + 1) << c.address;
        EXPECT_EQ(opened.back(), c.opened);
      } else {
        EXPECT_EQ(opened.size(), before) << c.address;
      }
    }
  }
}

TEST_F(PolicyTest, NewWindowTakesNoLock) {
  std::unique_lock held(origin_.mutex);
  auto answer = std::async(std::launch::async, [&] {
    return shell::handle_new_window(app_, parsed("https://example.com/"), {});
  });
  bool answered = answer.wait_for(5s) == std::future_status::ready;
  held.unlock();
  EXPECT_TRUE(answered) << "handle_new_window waited for the origin lock";
  EXPECT_EQ(answer.get(), fw::NewWindowResponse::Deny);
}

TEST(SecureOutside, SchemeAndCredentials) {
  struct Case {
    const char* address;
    bool secure;
  };
  const Case cases[] = {
      {"https://example.com/", true},    {"HTTPS://example.com/", true},
      {"http://example.com/", false},    {"wss://example.com/", false},
      {"https://u@example.com/", false}, {"https://:p@example.com/", false},
      {"https://@example.com/", true},  // an empty user name is no user name
  };
  for (const auto& c : cases) {
    auto address = url::parse(c.address);
    ASSERT_TRUE(address) << c.address;
    EXPECT_EQ(shell::is_secure_outside(*address), c.secure) << c.address;
  }
}

}  // namespace
