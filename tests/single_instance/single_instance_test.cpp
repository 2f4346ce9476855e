#include "framework/plugins/single_instance.hpp"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace detail = fw::plugins::single_instance_detail;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* test_identifier = "com.ketra.si-test";

fs::path make_temp_dir(const char* stem) {
  std::string pattern = (fs::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return fs::path(pattern);
}

// Environment overrides for a child: a value sets the variable, nullopt removes it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

pid_t spawn(const std::vector<std::string>& args, const fs::path& cwd, const EnvChanges& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    if (!changes.count(entry.substr(0, entry.find('=')))) env.push_back(entry);
  }
  for (const auto& [name, value] : changes)
    if (value) env.push_back(name + "=" + *value);
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  return pid;
}

// Exit code, or nullopt when the process is still running after `timeout`.
std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (r < 0 || std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(5ms);
  }
}

std::vector<json> read_log(const fs::path& log) {
  std::vector<json> entries;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    // A line being written right now may be cut short; it shows up complete next time.
    auto entry = json::parse(line, nullptr, false);
    if (!entry.is_discarded()) entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<json> events(const fs::path& log, const std::string& kind) {
  std::vector<json> out;
  for (auto& e : read_log(log))
    if (e["event"] == kind) out.push_back(e);
  return out;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 15s) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

int connect_to(const fs::path& socket_path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string frame(std::uint32_t length, const std::string& body) {
  std::string out{static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                  static_cast<char>(length >> 8), static_cast<char>(length)};
  return out + body;
}

class SingleInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime_ = make_temp_dir("si-runtime");
    work_ = make_temp_dir("si-work");
  }

  void TearDown() override {
    for (pid_t pid : running_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(runtime_, ec);
    fs::remove_all(work_, ec);
    for (auto& dir : extra_dirs_) fs::remove_all(dir, ec);
  }

  fs::path log_of(const fs::path& runtime) const { return runtime / "probe.log"; }
  fs::path socket_of(const fs::path& runtime) const {
    return runtime / (std::string(test_identifier) + ".sock");
  }

  pid_t launch(const fs::path& runtime, std::vector<std::string> extra = {}, EnvChanges env = {}) {
    std::vector<std::string> args{SI_PROBE};
    args.insert(args.end(), extra.begin(), extra.end());
    env.emplace("XDG_RUNTIME_DIR", runtime.string());
    env.emplace("SI_PROBE_LOG", log_of(runtime).string());
    env.emplace("SI_PROBE_ID", test_identifier);
    pid_t pid = spawn(args, work_, env);
    running_.push_back(pid);
    return pid;
  }

  std::optional<int> finish(pid_t pid, std::chrono::milliseconds timeout = 15s) {
    auto code = wait_exit(pid, timeout);
    if (code) std::erase(running_, pid);
    return code;
  }

  // Starts a first instance and waits until it listens.
  pid_t start_first(const fs::path& runtime, EnvChanges env = {}) {
    pid_t pid = launch(runtime, {}, std::move(env));
    bool up = wait_until([&] {
      for (auto& e : events(log_of(runtime), "first"))
        if (e["pid"] == pid) return true;
      return false;
    });
    EXPECT_TRUE(up) << "the first instance did not come up";
    return pid;
  }

  fs::path runtime_, work_;
  std::vector<fs::path> extra_dirs_;
  std::vector<pid_t> running_;
};

TEST_F(SingleInstance, LaterLaunchHandsOverAndExitsZero) {
  pid_t first = start_first(runtime_);
  std::vector<std::string> extra{"--flag", "two words", "\xc3\xbcn\xc3\xaf", "", "$(id);`id`"};
  pid_t second = launch(runtime_, extra);
  EXPECT_EQ(finish(second), 0);

  ASSERT_TRUE(wait_until([&] { return !events(log_of(runtime_), "handover").empty(); }));
  auto handovers = events(log_of(runtime_), "handover");
  ASSERT_EQ(handovers.size(), 1u);
  std::vector<std::string> expected{SI_PROBE};
  expected.insert(expected.end(), extra.begin(), extra.end());
  EXPECT_EQ(handovers[0]["args"].get<std::vector<std::string>>(), expected);
  EXPECT_EQ(handovers[0]["cwd"], work_.string());
  EXPECT_EQ(handovers[0]["main_thread"], true);
  // The later launch ended inside the guard: it never went on as an instance.
  EXPECT_EQ(events(log_of(runtime_), "first").size(), 1u);
  EXPECT_TRUE(events(log_of(runtime_), "error").empty());

  // The exit event takes the socket away.
  EXPECT_TRUE(fs::exists(fs::symlink_status(socket_of(runtime_))));
  ::kill(first, SIGTERM);
  EXPECT_EQ(finish(first), 0);
  EXPECT_EQ(events(log_of(runtime_), "exit").size(), 1u);
  EXPECT_FALSE(fs::exists(fs::symlink_status(socket_of(runtime_))));
}

TEST_F(SingleInstance, ExitLeavesASocketThatIsNoLongerOurs) {
  pid_t first = start_first(runtime_);
  // Something else has taken the name since; it is not ours to remove.
  fs::remove(socket_of(runtime_));
  int other = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_of(runtime_).c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::kill(first, SIGTERM);
  EXPECT_EQ(finish(first), 0);
  EXPECT_TRUE(fs::exists(fs::symlink_status(socket_of(runtime_))));
  ::close(other);
}

TEST_F(SingleInstance, RecoversFromTheSocketOfACrashedInstance) {
  pid_t crashed = start_first(runtime_);
  ::kill(crashed, SIGKILL);
  EXPECT_EQ(finish(crashed), 128 + SIGKILL);
  ASSERT_TRUE(fs::exists(fs::symlink_status(socket_of(runtime_)))) << "no stale socket to recover";

  pid_t next = start_first(runtime_);
  EXPECT_TRUE(events(log_of(runtime_), "error").empty());
  // It really listens: a further launch is handed over to it.
  EXPECT_EQ(finish(launch(runtime_, {"again"})), 0);
  EXPECT_TRUE(wait_until([&] { return events(log_of(runtime_), "handover").size() == 1; }));
  EXPECT_EQ(wait_exit(next, 0ms), std::nullopt) << "the recovered instance must keep running";
}

TEST_F(SingleInstance, SimultaneousLaunchesGiveExactlyOneFirstInstance) {
  constexpr int launches = 8;
  for (int round = 0; round < 3; ++round) {
    fs::path runtime = make_temp_dir("si-race");
    extra_dirs_.push_back(runtime);
    // All of them reach the guard at the same instant, a little from now.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::string start_at = std::to_string(now.tv_sec * 1000000000LL + now.tv_nsec + 200000000LL);
    std::vector<pid_t> pids;
    for (int i = 0; i < launches; ++i)
      pids.push_back(launch(runtime, {std::to_string(i)}, {{"SI_PROBE_START_AT_NS", start_at}}));

    ASSERT_TRUE(wait_until([&] {
      return events(log_of(runtime), "first").size() + events(log_of(runtime), "handover").size() +
                 events(log_of(runtime), "error").size() >=
             launches;
    })) << "round "
        << round;
    auto firsts = events(log_of(runtime), "first");
    ASSERT_EQ(firsts.size(), 1u) << "round " << round;
    EXPECT_TRUE(events(log_of(runtime), "error").empty()) << read_log(log_of(runtime)).size();
    EXPECT_EQ(events(log_of(runtime), "handover").size(), launches - 1u);

    pid_t winner = firsts[0]["pid"].get<pid_t>();
    for (pid_t pid : pids) {
      if (pid == winner) continue;
      EXPECT_EQ(finish(pid), 0) << "round " << round;
    }
    ::kill(winner, SIGTERM);
    EXPECT_EQ(finish(winner), 0);
  }
}

TEST_F(SingleInstance, OwnRuntimeFolderGivesOwnInstance) {
  fs::path other = make_temp_dir("si-other");
  extra_dirs_.push_back(other);
  start_first(runtime_);
  pid_t second = start_first(other);
  EXPECT_EQ(wait_exit(second, 0ms), std::nullopt);
  EXPECT_TRUE(events(log_of(runtime_), "handover").empty());
}

// An unusable runtime folder: the guard lives in the cache home, and where
// that is open to others too, the program still starts, unguarded.
TEST_F(SingleInstance, UnusableRuntimeFolderFallsBackOrRunsUnguarded) {
  fs::path home = make_temp_dir("si-home");
  extra_dirs_.push_back(home);
  fs::path open_runtime = home / "open";
  fs::create_directory(open_runtime);
  ::chmod(open_runtime.c_str(), 0755);
  EnvChanges env{{"XDG_RUNTIME_DIR", open_runtime.string()},
                 {"XDG_CACHE_HOME", (home / "cache").string()}};

  pid_t first = start_first(runtime_, env);
  pid_t second = launch(runtime_, {"--again"}, env);
  EXPECT_EQ(finish(second), 0);
  ASSERT_TRUE(wait_until([&] { return !events(log_of(runtime_), "handover").empty(); }));
  EXPECT_TRUE(fs::exists(home / "cache" / (std::string(test_identifier) + "-runtime") /
                         (std::string(test_identifier) + ".sock")));
  ::kill(first, SIGTERM);
  EXPECT_EQ(finish(first), 0);

  ::chmod((home / "cache").c_str(), 01777);
  pid_t one = start_first(runtime_, env);
  pid_t two = start_first(runtime_, env);
  EXPECT_EQ(wait_exit(two, 0ms), std::nullopt);
  EXPECT_TRUE(events(log_of(runtime_), "error").empty());
  EXPECT_EQ(events(log_of(runtime_), "handover").size(), 1u);
  ::kill(one, SIGTERM);
  ::kill(two, SIGTERM);
  EXPECT_EQ(finish(one), 0);
  EXPECT_EQ(finish(two), 0);
}

TEST_F(SingleInstance, ChildProcessesInheritNoSocketOrLock) {
  fs::path report = work_ / "fds.txt";
  pid_t first = start_first(runtime_, {{"SI_PROBE_FD_REPORT", report.string()}});
  ASSERT_TRUE(wait_until([&] { return fs::exists(report) && fs::file_size(report) > 0; }));
  // A hand-over also opens and closes a connection and the lock file.
  EXPECT_EQ(finish(launch(runtime_)), 0);
  std::ifstream in(report);
  std::string listing((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(listing.find("/proc/"), std::string::npos) << listing;  // it did list something
  EXPECT_EQ(listing.find("socket:"), std::string::npos) << listing;
  EXPECT_EQ(listing.find(".lock"), std::string::npos) << listing;
  ::kill(first, SIGTERM);
  EXPECT_EQ(finish(first), 0);
}

// Connects one peer per message and sends it.
std::vector<int> connect_peers(const fs::path& socket_path,
                               const std::vector<std::string>& messages) {
  std::vector<int> fds;
  for (const auto& bytes : messages) {
    int fd = connect_to(socket_path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
    fds.push_back(fd);
  }
  return fds;
}

// What the first instance did with a peer: closed it without an answer,
// acknowledged it, or left it open for now.
enum class Peer { Closed, Acknowledged, Open };

Peer peer_state(int fd, std::chrono::milliseconds wait) {
  timeval tv{static_cast<time_t>(wait.count() / 1000),
             static_cast<suseconds_t>(wait.count() % 1000 * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char reply = 0;
  ssize_t n = ::recv(fd, &reply, 1, 0);
  if (n == 1) return Peer::Acknowledged;
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Peer::Open;
  return Peer::Closed;  // end of stream, or a reset
}

const std::vector<std::pair<const char*, std::string>> malformed_messages{
    {"oversize length", frame(0xFFFFFFFFu, "{")},
    {"just over the limit", frame(detail::max_message_size + 1, "{")},
    {"not json", frame(9, "not json!")},
    {"wrong shape", frame(22, R"({"args":"x","cwd":"/"})")},
    {"number in args", frame(21, R"({"args":[1],"cwd":"/"})")},
    {"extra key", frame(30, R"({"args":[],"cwd":"/","more":1})")},
    {"trailing bytes", frame(20, R"({"args":[],"cwd":"/"})") + "x"},
};
const std::vector<std::pair<const char*, std::string>> stalling_peers{
    {"silent", ""},
    {"half a length", std::string("\0\0", 2)},
    {"short body", frame(100, R"({"args":[)")},
};

TEST_F(SingleInstance, MalformedMessagesAreDroppedAndStallingPeersBlockNothing) {
  // The read timeout is far away: whatever is closed here was refused at once.
  pid_t first = start_first(runtime_, {{"SI_PROBE_READ_TIMEOUT_MS", "60000"}});
  std::vector<std::string> malformed, stalling;
  for (const auto& [name, bytes] : malformed_messages) malformed.push_back(bytes);
  for (const auto& [name, bytes] : stalling_peers) stalling.push_back(bytes);
  auto stalled = connect_peers(socket_of(runtime_), stalling);
  auto refused = connect_peers(socket_of(runtime_), malformed);

  for (std::size_t i = 0; i < refused.size(); ++i) {
    EXPECT_EQ(peer_state(refused[i], 10s), Peer::Closed) << malformed_messages[i].first;
    ::close(refused[i]);
  }
  // While the stalling peers hang on, a real launch still gets through.
  EXPECT_EQ(finish(launch(runtime_, {"real"})), 0);
  EXPECT_TRUE(wait_until([&] { return events(log_of(runtime_), "handover").size() == 1; }));
  for (std::size_t i = 0; i < stalled.size(); ++i) {
    EXPECT_EQ(peer_state(stalled[i], 50ms), Peer::Open) << stalling_peers[i].first;
    ::close(stalled[i]);
  }
  EXPECT_EQ(events(log_of(runtime_), "handover").size(), 1u);
  EXPECT_EQ(wait_exit(first, 0ms), std::nullopt) << "the first instance died";
  EXPECT_EQ(finish(launch(runtime_, {"after"})), 0);
  EXPECT_TRUE(wait_until([&] { return events(log_of(runtime_), "handover").size() == 2; }));
}

TEST_F(SingleInstance, StallingPeersAreClosedAfterTheReadTimeout) {
  start_first(runtime_, {{"SI_PROBE_READ_TIMEOUT_MS", "300"}});
  std::vector<std::string> stalling;
  for (const auto& [name, bytes] : stalling_peers) stalling.push_back(bytes);
  auto fds = connect_peers(socket_of(runtime_), stalling);
  for (std::size_t i = 0; i < fds.size(); ++i) {
    EXPECT_EQ(peer_state(fds[i], 10s), Peer::Closed) << stalling_peers[i].first;
    ::close(fds[i]);
  }
  EXPECT_TRUE(events(log_of(runtime_), "handover").empty());
}

TEST_F(SingleInstance, LaterLaunchWaitsForTheAcknowledgement) {
  pid_t first = start_first(runtime_);
  // A first instance that cannot answer yet, as during its own start-up.
  ::kill(first, SIGSTOP);
  pid_t second = launch(runtime_);
  EXPECT_EQ(finish(second, 300ms), std::nullopt) << "ended before the hand-over was taken";
  ::kill(first, SIGCONT);
  EXPECT_EQ(finish(second), 0);
  EXPECT_EQ(events(log_of(runtime_), "handover").size(), 1u);

  // One that never answers: the later launch gives up with a failure instead
  // of starting a second instance beside it.
  ::kill(first, SIGSTOP);
  pid_t third = launch(runtime_, {}, {{"SI_PROBE_HANDOVER_TIMEOUT_MS", "300"}});
  EXPECT_EQ(finish(third), 3);
  ::kill(first, SIGCONT);
  EXPECT_EQ(events(log_of(runtime_), "first").size(), 1u);
  EXPECT_EQ(events(log_of(runtime_), "error").size(), 1u);
}

TEST(SingleInstancePeer, AcceptsOnlyTheSameUser) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  EXPECT_TRUE(detail::peer_is_user(pair[0], ::getuid()));
  EXPECT_FALSE(detail::peer_is_user(pair[0], ::getuid() + 1));
  EXPECT_FALSE(detail::peer_is_user(pair[0], 0 == ::getuid() ? 65534 : 0));
  ::close(pair[0]);
  ::close(pair[1]);
  // Not a socket: no credentials, no entry.
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  EXPECT_FALSE(detail::peer_is_user(pipe_fds[0], ::getuid()));
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

TEST(SingleInstanceMessage, RoundTripsArgumentsAndFolder) {
  std::vector<std::string> args{"/usr/bin/app", "", "a b", "\xc3\xa9", std::string("x\0y", 3)};
  std::string text = detail::encode_message(args, "/home/u/some folder");
  ASSERT_GE(text.size(), 4u);
  auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t length = (std::size_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
  EXPECT_EQ(length, text.size() - 4);
  auto got = detail::decode_message(std::string_view(text).substr(4));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->args, args);
  EXPECT_EQ(got->cwd, "/home/u/some folder");
}

TEST(SingleInstanceMessage, InvalidUtf8ArrivesReplaced) {
  std::string text = detail::encode_message({"\xff"
                                             "abc"},
                                            "/tmp/\xfe");
  auto got = detail::decode_message(std::string_view(text).substr(4));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->args, std::vector<std::string>{"\xef\xbf\xbd"
                                                "abc"});
  EXPECT_EQ(got->cwd, "/tmp/\xef\xbf\xbd");
}

TEST(SingleInstanceMessage, RejectsMalformedBodies) {
  for (const char* body :
       {"", "null", "[]", R"({"args":[]})", R"({"cwd":"/"})", R"({"args":{},"cwd":"/"})",
        R"({"args":[null],"cwd":"/"})", R"({"args":[],"cwd":3})", R"({"args":[],"cwd":"/","x":0})",
        R"({"args":[],"cwd":"/"} {})", "{\"args\":[\"\xff\"],\"cwd\":\"/\"}"}) {
    EXPECT_FALSE(detail::decode_message(body)) << body;
  }
}

class SingleInstanceRuntimeDir : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "HOME"})
      if (const char* old = std::getenv(name)) saved_[name] = old;
    id_ = "com.ketra.si-dir-test-" + std::to_string(::getpid());
    temp_ = make_temp_dir("si-xdg");
    cache_ = temp_ / "cache";
    fallback_ = cache_ / (id_ + "-runtime");
    ::setenv("XDG_CACHE_HOME", cache_.c_str(), 1);
  }
  void TearDown() override {
    for (const char* name : {"XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "HOME"}) {
      if (saved_.count(name))
        ::setenv(name, saved_[name].c_str(), 1);
      else
        ::unsetenv(name);
    }
    std::error_code ec;
    fs::remove_all(temp_, ec);
    fs::remove_all(shared_, ec);
  }
  void expect_fallback(const fs::path& expected) {
    auto dir = detail::runtime_dir(id_);
    ASSERT_TRUE(dir.ok()) << dir.error().message;
    EXPECT_EQ(*dir, expected);
    struct stat st {};
    ASSERT_EQ(::lstat(expected.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, ::getuid());
  }

  std::map<std::string, std::string> saved_;
  std::string id_;
  fs::path temp_, cache_, fallback_;
  // Where the folder was once looked for: a folder anyone may create in.
  fs::path shared_ = "/tmp/" + id_ + "-" + std::to_string(::getuid());
};

TEST_F(SingleInstanceRuntimeDir, UsesAPrivateXdgRuntimeDir) {
  ::setenv("XDG_RUNTIME_DIR", temp_.c_str(), 1);
  auto dir = detail::runtime_dir(id_);
  ASSERT_TRUE(dir.ok()) << dir.error().message;
  EXPECT_EQ(*dir, temp_);
  EXPECT_FALSE(fs::exists(fs::symlink_status(fallback_)));
}

TEST_F(SingleInstanceRuntimeDir, FallsBackToTheCacheHomeWhenXdgRuntimeDirIsUnusable) {
  fs::path open_dir = temp_ / "open";
  fs::create_directory(open_dir);
  fs::permissions(open_dir, fs::perms(0755));
  for (std::optional<std::string> value :
       {std::optional<std::string>{}, std::optional<std::string>{""},
        std::optional<std::string>{"relative/dir"}, std::optional<std::string>{open_dir.string()},
        std::optional<std::string>{(temp_ / "missing").string()}}) {
    SCOPED_TRACE(value.value_or("(unset)"));
    if (value)
      ::setenv("XDG_RUNTIME_DIR", value->c_str(), 1);
    else
      ::unsetenv("XDG_RUNTIME_DIR");
    expect_fallback(fallback_);
    // A second start finds the folder it made and takes it again.
    expect_fallback(fallback_);
    fs::remove(fallback_);
  }
}

TEST_F(SingleInstanceRuntimeDir, WithoutAnAbsoluteCacheHomeUsesTheHomeFolders) {
  ::unsetenv("XDG_RUNTIME_DIR");
  ::setenv("HOME", (temp_ / "home").c_str(), 1);
  for (const char* cache : {"", "relative/cache"}) {
    SCOPED_TRACE(cache);
    ::setenv("XDG_CACHE_HOME", cache, 1);
    expect_fallback(temp_ / "home" / ".cache" / (id_ + "-runtime"));
  }
  ::setenv("HOME", "relative", 1);
  ::unsetenv("XDG_CACHE_HOME");
  EXPECT_FALSE(detail::runtime_dir(id_).ok());
}

TEST_F(SingleInstanceRuntimeDir, RefusesAnUnsafeFallbackFolder) {
  ::unsetenv("XDG_RUNTIME_DIR");
  fs::create_directory(cache_);
  fs::path target = temp_ / "target";
  fs::create_directory(target);
  fs::permissions(target, fs::perms(0700));
  fs::create_directory_symlink(target, fallback_);
  EXPECT_FALSE(detail::runtime_dir(id_).ok()) << "a link";
  fs::remove(fallback_);

  ASSERT_EQ(::mkdir(fallback_.c_str(), 0700), 0);
  ::chmod(fallback_.c_str(), 0755);
  EXPECT_FALSE(detail::runtime_dir(id_).ok()) << "a folder others can enter";
  fs::remove(fallback_);

  std::ofstream(fallback_.string()) << "x";
  EXPECT_FALSE(detail::runtime_dir(id_).ok()) << "a file";
  fs::remove(fallback_);

  // A cache home others may write to could hold their folder first.
  ::chmod(cache_.c_str(), 01777);
  EXPECT_FALSE(detail::runtime_dir(id_).ok()) << "a shared cache home";
  EXPECT_FALSE(fs::exists(fs::symlink_status(fallback_)));
}

// Another local user makes the old shared folder first, and also tries the
// new place: the first changes nothing, the second is not theirs to make.
TEST_F(SingleInstanceRuntimeDir, AnotherUserCannotTakeTheFolderFirst) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  constexpr uid_t other = 65534;
  ::unsetenv("XDG_RUNTIME_DIR");
  fs::create_directory(cache_);
  ::chmod(cache_.c_str(), 0700);
  // Only the other user's own account gets to search the test's folders.
  ::chmod(temp_.c_str(), 0711);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(other) != 0 || ::setuid(other) != 0) _exit(10);
    // A machine whose root folder is closed to others (a bare chroot) keeps
    // the other user from even reaching the test's folders.
    if (::mkdir(shared_.c_str(), 0700) != 0) _exit(errno == EACCES ? 13 : 11);
    // Refused: the cache home is this user's own.
    _exit(::mkdir(fallback_.c_str(), 0777) == 0 ? 12 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 13) GTEST_SKIP() << "the other user cannot reach " << shared_;
  ASSERT_EQ(WEXITSTATUS(status), 0);
  struct stat st {};
  ASSERT_EQ(::lstat(shared_.c_str(), &st), 0);
  ASSERT_EQ(st.st_uid, other);

  expect_fallback(fallback_);
}

TEST(SingleInstanceIdentifier, RefusesIdentifiersThatAreNoFileName) {
  for (const char* id : {"", ".", "..", "a/b", "../x"})
    EXPECT_FALSE(detail::runtime_dir(id).ok()) << id;
}

}  // namespace
