/*
 * Tests the single-instance guard in two ways. The SingleInstance fixture runs the probe program
 * at the SI_PROBE path as real child processes, each given an XDG_RUNTIME_DIR. It then reads the
 * JSON lines they append to a shared log to learn which one became first, what was handed over and
 * how each exited; raw sockets play the part of misbehaving later launches. The remaining tests
 * call the detail functions directly, often against XDG variables that
 * SingleInstanceGuardFolderBase points at a temporary tree and later restores. Cases that must act
 * as another user run only as root and are skipped otherwise.
 */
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

// The process environment, copied by spawn as the base for each child.
extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace detail = fw::plugins::single_instance_detail;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* test_identifier = "com.ketra.si-test";

// mkdtemp replaces the XXXXXX in place and creates the folder with mode 0700. It throws rather
// than returning a path that was never made.
fs::path make_temp_dir(const char* stem) {
  std::string pattern = (fs::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return fs::path(pattern);
}

// Environment overrides for a child: a value sets the variable, nullopt removes it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

// Builds the child's environment from ours. It first drops every variable named in changes, then
// appends those that have a value, so nothing is listed twice. All strings and pointer arrays are
// ready before fork, so the child only calls chdir, execve and _exit. args[0] must be a full path
// because execve does not search PATH.
pid_t spawn(const std::vector<std::string>& args, const fs::path& cwd, const EnvChanges& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    // An entry without '=' makes find return npos, and substr then takes the whole entry as the
    // name.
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
    // Exit 126 means chdir failed and 127 means execve failed. The probe's working folder is cwd,
    // and the handover tests compare its reported cwd against it.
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
    // A death by signal maps to 128 plus the signal number, as shells report it. For example,
    // SIGKILL (9) gives 137, which the crash test expects.
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // A failed waitpid (for example, a pid already reaped) returns nullopt just as a timeout does.
    // With a 0ms timeout, a process still running yields nullopt after a single poll, which tests
    // use as "still alive".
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

// Checks done before the deadline, so a condition that is already true returns at once. It polls
// every 10ms after that.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 15s) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

int connect_to(const fs::path& socket_path) {
  // SOCK_CLOEXEC keeps the test's own connections out of the probes it later forks.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // strncpy copies at most one byte fewer than sun_path holds, and the zeroed addr supplies the
  // terminating NUL.
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A four-byte big-endian length followed by the body. For example, frame(9, "not json!") starts 00
// 00 00 09, and 0xFFFFFFFF becomes FF FF FF FF. The length is passed apart from the body, so a
// frame can claim more or fewer bytes than it carries.
std::string frame(std::uint32_t length, const std::string& body) {
  std::string out{static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                  static_cast<char>(length >> 8), static_cast<char>(length)};
  return out + body;
}

// Each test gets fresh runtime and working folders. running_ holds every launched pid not yet
// reaped, and TearDown kills and reaps whatever is left, so a failing test leaves no probe behind.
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
    // emplace never overwrites a key the caller already put in env. A caller's XDG_RUNTIME_DIR
    // therefore wins, while the log stays under the runtime argument; the unusable-folder tests
    // rely on this split.
    env.emplace("XDG_RUNTIME_DIR", runtime.string());
    env.emplace("SI_PROBE_LOG", log_of(runtime).string());
    env.emplace("SI_PROBE_ID", test_identifier);
    pid_t pid = spawn(args, work_, env);
    running_.push_back(pid);
    return pid;
  }

  std::optional<int> finish(pid_t pid, std::chrono::milliseconds timeout = 15s) {
    auto code = wait_exit(pid, timeout);
    // Only a process that was reaped leaves running_, so one that timed out is still killed in
    // TearDown.
    if (code) std::erase(running_, pid);
    return code;
  }

  // Starts a first instance and waits until it listens.
  pid_t start_first(const fs::path& runtime, EnvChanges env = {}) {
    pid_t pid = launch(runtime, {}, std::move(env));
    // The match must be on this pid, because tests that start several first instances share one
    // log in which earlier "first" lines remain.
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
  // The arguments include an empty string, non-ASCII bytes and shell syntax. The handover must
  // deliver them byte for byte, after the probe's own path.
  std::vector<std::string> extra{"--flag", "two words", "\xc3\xbcn\xc3\xaf", "", "$(id);`id`"};
  pid_t second = launch(runtime_, extra);
  EXPECT_EQ(finish(second), 0);

  // The second probe exits once its hand-over is taken, but the first logs the handover from its
  // event loop, so the line may land later.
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
  // Binding creates a new socket file under the guard's name, so the path now names a socket the
  // probe did not make.
  int other = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_of(runtime_).c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::kill(first, SIGTERM);
  EXPECT_EQ(finish(first), 0);
  // The guard's exit must leave this replacement socket in place.
  EXPECT_TRUE(fs::exists(fs::symlink_status(socket_of(runtime_))));
  ::close(other);
}

TEST_F(SingleInstance, RecoversFromTheSocketOfACrashedInstance) {
  pid_t crashed = start_first(runtime_);
  ::kill(crashed, SIGKILL);
  // SIGKILL skips the exit event, so the socket file stays behind for the next instance to deal
  // with.
  EXPECT_EQ(finish(crashed), 128 + SIGKILL);
  ASSERT_TRUE(fs::exists(fs::symlink_status(socket_of(runtime_)))) << "no stale socket to recover";

  pid_t next = start_first(runtime_);
  EXPECT_TRUE(events(log_of(runtime_), "error").empty());
  // It really listens: a further launch is handed over to it.
  EXPECT_EQ(finish(launch(runtime_, {"again"})), 0);
  EXPECT_TRUE(wait_until([&] { return events(log_of(runtime_), "handover").size() == 1; }));
  // The recovered instance must still be running after the handover.
  EXPECT_EQ(wait_exit(next, 0ms), std::nullopt) << "the recovered instance must keep running";
}

TEST_F(SingleInstance, SimultaneousLaunchesGiveExactlyOneFirstInstance) {
  // Eight probes per round, three rounds, each round in a fresh runtime folder so its log and
  // socket start empty.
  constexpr int launches = 8;
  for (int round = 0; round < 3; ++round) {
    fs::path runtime = make_temp_dir("si-race");
    extra_dirs_.push_back(runtime);
    // All of them reach the guard at the same instant, a little from now.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // 200000000 ns, which is 200ms from now on the realtime clock. Each probe waits until that
    // instant before reaching the guard.
    std::string start_at = std::to_string(now.tv_sec * 1000000000LL + now.tv_nsec + 200000000LL);
    std::vector<pid_t> pids;
    for (int i = 0; i < launches; ++i)
      pids.push_back(launch(runtime, {std::to_string(i)}, {{"SI_PROBE_START_AT_NS", start_at}}));

    // Every launch accounts for exactly one of these lines, so waiting for eight of them means all
    // probes have reached a decision.
    ASSERT_TRUE(wait_until([&] {
      return events(log_of(runtime), "first").size() + events(log_of(runtime), "handover").size() +
                 events(log_of(runtime), "error").size() >=
             launches;
    })) << "round "
        << round;
    auto firsts = events(log_of(runtime), "first");
    // Exactly one probe may win the race; the other seven must hand over without error.
    ASSERT_EQ(firsts.size(), 1u) << "round " << round;
    EXPECT_TRUE(events(log_of(runtime), "error").empty()) << read_log(log_of(runtime)).size();
    EXPECT_EQ(events(log_of(runtime), "handover").size(), launches - 1u);

    // The winner is known only from its log line; every other pid must exit 0.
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
  // A different runtime folder means a different guard, so this probe also becomes first and keeps
  // running.
  pid_t second = start_first(other);
  EXPECT_EQ(wait_exit(second, 0ms), std::nullopt);
  EXPECT_TRUE(events(log_of(runtime_), "handover").empty());
}

// An unusable runtime folder: the guard lives in the cache home, then beside
// the data folder; with neither private the program does not start.
TEST_F(SingleInstance, UnusableRuntimeFolderStillGuardsOrRefusesToStart) {
  fs::path home = make_temp_dir("si-home");
  extra_dirs_.push_back(home);
  fs::path open_runtime = home / "open";
  fs::create_directory(open_runtime);
  ::chmod(open_runtime.c_str(), 0755);
  for (const char* dir : {"cache", "data"}) ::mkdir((home / dir).c_str(), 0700);
  // These XDG values reach the probes unchanged, because launch does not overwrite them; the log
  // still lives under runtime_.
  EnvChanges env{{"XDG_RUNTIME_DIR", open_runtime.string()},
                 {"XDG_CACHE_HOME", (home / "cache").string()},
                 {"XDG_DATA_HOME", (home / "data").string()}};
  const std::string folder = std::string(test_identifier) + "-runtime";
  const std::string socket = std::string(test_identifier) + ".sock";

  struct Round {
    const char* name;
    mode_t cache_mode;
    fs::path socket_place;
  };
  for (const Round& round : {Round{"private cache home", 0700, home / "cache" / folder},
                             Round{"cache home open to others", 01777, home / "data" / folder}}) {
    SCOPED_TRACE(round.name);
    ::chmod((home / "cache").c_str(), round.cache_mode);
    // The log is shared across rounds, so each round counts only the handovers that happen after
    // this point.
    std::size_t handovers = events(log_of(runtime_), "handover").size();
    pid_t first = start_first(runtime_, env);
    EXPECT_TRUE(fs::is_socket(fs::symlink_status(round.socket_place / socket)));
    pid_t second = launch(runtime_, {"--again"}, env);
    EXPECT_EQ(finish(second), 0);
    EXPECT_TRUE(
        wait_until([&] { return events(log_of(runtime_), "handover").size() == handovers + 1; }));
    EXPECT_EQ(wait_exit(first, 0ms), std::nullopt);
    ::kill(first, SIGTERM);
    EXPECT_EQ(finish(first), 0);
  }
  EXPECT_TRUE(events(log_of(runtime_), "error").empty());

  // Nowhere safe: not a second instance, nor a first one unguarded.
  ::chmod((home / "data").c_str(), 0777);
  pid_t refused = launch(runtime_, {}, env);
  EXPECT_EQ(finish(refused), 3);
  auto errors = events(log_of(runtime_), "error");
  ASSERT_EQ(errors.size(), 1u);
  std::string message = errors[0]["message"];
  EXPECT_NE(message.find("refusing the cache home " + (home / "cache").string() +
                         ": others could write to it"),
            std::string::npos)
      << message;
  EXPECT_NE(message.find("refusing the data home " + (home / "data").string() +
                         ": others could write to it"),
            std::string::npos)
      << message;
  // Still two, one per earlier round: the refused probe never became first.
  EXPECT_EQ(events(log_of(runtime_), "first").size(), 2u);
}

// The desktop's services make a missing runtime folder once the first
// instance runs; a later launch then prefers it, and must still find the first
// instance where that one listens.
TEST_F(SingleInstance, ALaterLaunchFindsTheFirstInstanceInALaterPlace) {
  fs::path home = make_temp_dir("si-home");
  extra_dirs_.push_back(home);
  for (const char* dir : {"cache", "data"}) ::mkdir((home / dir).c_str(), 0700);
  const std::string folder = std::string(test_identifier) + "-runtime";
  const std::string socket = std::string(test_identifier) + ".sock";
  struct Round {
    const char* name;
    mode_t cache_mode;
    fs::path first_place;
  };
  int n = 0;
  // The runtime folder run-N does not exist when the first instance starts, so it settles in the
  // cache folder, or beside the data folder when the cache home is 0777.
  for (const Round& round : {Round{"in the cache home", 0700, home / "cache" / folder},
                             Round{"beside the data folder", 0777, home / "data" / folder}}) {
    SCOPED_TRACE(round.name);
    ::chmod((home / "cache").c_str(), round.cache_mode);
    fs::path run = home / ("run-" + std::to_string(n++));
    EnvChanges env{{"XDG_RUNTIME_DIR", run.string()},
                   {"XDG_CACHE_HOME", (home / "cache").string()},
                   {"XDG_DATA_HOME", (home / "data").string()}};
    std::size_t firsts = events(log_of(runtime_), "first").size();
    std::size_t handovers = events(log_of(runtime_), "handover").size();
    pid_t first = start_first(runtime_, env);
    EXPECT_TRUE(fs::is_socket(fs::symlink_status(round.first_place / socket)));

    // Created only after the first instance listens elsewhere, so a later launch finds a usable
    // runtime folder that is empty.
    ASSERT_EQ(::mkdir(run.c_str(), 0700), 0);
    EXPECT_EQ(finish(launch(runtime_, {"--again"}, env)), 0);
    EXPECT_TRUE(
        wait_until([&] { return events(log_of(runtime_), "handover").size() == handovers + 1; }));
    EXPECT_EQ(events(log_of(runtime_), "first").size(), firsts + 1);
    // The later launch found the first instance in its earlier place; it did not start listening
    // in the new folder itself.
    EXPECT_FALSE(fs::exists(fs::symlink_status(run / socket)));
    EXPECT_EQ(wait_exit(first, 0ms), std::nullopt);
    ::kill(first, SIGTERM);
    EXPECT_EQ(finish(first), 0);
  }
  EXPECT_TRUE(events(log_of(runtime_), "error").empty());
}

TEST_F(SingleInstance, ChildProcessesInheritNoSocketOrLock) {
  fs::path report = work_ / "fds.txt";
  // SI_PROBE_FD_REPORT makes the probe run ls -l on /proc/self/fd/ with output to this file, right
  // after it becomes first.
  pid_t first = start_first(runtime_, {{"SI_PROBE_FD_REPORT", report.string()}});
  ASSERT_TRUE(wait_until([&] { return fs::exists(report) && fs::file_size(report) > 0; }));
  // A hand-over also opens and closes a connection and the lock file.
  EXPECT_EQ(finish(launch(runtime_)), 0);
  std::ifstream in(report);
  std::string listing((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(listing.find("/proc/"), std::string::npos) << listing;  // it did list something
  // In ls -l output a socket descriptor shows as a "socket:" target and the lock file by its name.
  // Neither may appear among the child's inherited descriptors.
  EXPECT_EQ(listing.find("socket:"), std::string::npos) << listing;
  EXPECT_EQ(listing.find(".lock"), std::string::npos) << listing;
  ::kill(first, SIGTERM);
  EXPECT_EQ(finish(first), 0);
}

// Connects one peer per message and sends it.
std::vector<int> connect_peers(const fs::path& socket_path,
                               const std::vector<std::string>& messages) {
  // One connection per message. EXPECT rather than ASSERT, so a failed connect leaves -1 in the
  // vector and the test goes on.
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
  // Milliseconds are split into seconds and microseconds. For example, 50ms gives {0, 50000} and
  // 10s gives {10, 0}.
  timeval tv{static_cast<time_t>(wait.count() / 1000),
             static_cast<suseconds_t>(wait.count() % 1000 * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char reply = 0;
  // One byte read is an acknowledgement. A timeout means the guard still holds the connection
  // without answering. End of stream or any other error means it closed the connection.
  ssize_t n = ::recv(fd, &reply, 1, 0);
  if (n == 1) return Peer::Acknowledged;
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Peer::Open;
  return Peer::Closed;  // end of stream, or a reset
}

// Each frame's length or body breaks the message rules, so the guard must close the connection
// without waiting. "just over the limit" sits one byte past detail::max_message_size.
const std::vector<std::pair<const char*, std::string>> malformed_messages{
    {"oversize length", frame(0xFFFFFFFFu, "{")},
    {"just over the limit", frame(detail::max_message_size + 1, "{")},
    {"not json", frame(9, "not json!")},
    {"wrong shape", frame(22, R"({"args":"x","cwd":"/"})")},
    {"number in args", frame(21, R"({"args":[1],"cwd":"/"})")},
    {"extra key", frame(30, R"({"args":[],"cwd":"/","more":1})")},
    {"trailing bytes", frame(20, R"({"args":[],"cwd":"/"})") + "x"},
};
// Each of these leaves the guard waiting for bytes that never come: nothing at all, two of the
// four length bytes, or a header claiming 100 bytes followed by fewer.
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
  // The stalling peers connect first, so they are already pending while the malformed ones and the
  // real launch are handled.
  auto stalled = connect_peers(socket_of(runtime_), stalling);
  auto refused = connect_peers(socket_of(runtime_), malformed);

  for (std::size_t i = 0; i < refused.size(); ++i) {
    // A 10s wait is far below the 60s read timeout, so a close seen here came from the malformed
    // data itself.
    EXPECT_EQ(peer_state(refused[i], 10s), Peer::Closed) << malformed_messages[i].first;
    ::close(refused[i]);
  }
  // While the stalling peers hang on, a real launch still gets through.
  EXPECT_EQ(finish(launch(runtime_, {"real"})), 0);
  EXPECT_TRUE(wait_until([&] { return events(log_of(runtime_), "handover").size() == 1; }));
  for (std::size_t i = 0; i < stalled.size(); ++i) {
    // Still open after the real hand-over, which shows stalled reads did not block other
    // connections.
    EXPECT_EQ(peer_state(stalled[i], 50ms), Peer::Open) << stalling_peers[i].first;
    ::close(stalled[i]);
  }
  // Only the real launch produced a handover; nothing malformed or stalled did.
  EXPECT_EQ(events(log_of(runtime_), "handover").size(), 1u);
  EXPECT_EQ(wait_exit(first, 0ms), std::nullopt) << "the first instance died";
  EXPECT_EQ(finish(launch(runtime_, {"after"})), 0);
  EXPECT_TRUE(wait_until([&] { return events(log_of(runtime_), "handover").size() == 2; }));
}

TEST_F(SingleInstance, StallingPeersAreClosedAfterTheReadTimeout) {
  // With a 300ms read timeout, each stalling peer must be closed well within the 10s wait, and
  // none may count as a handover.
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
  // While the first instance is stopped, the second must still be waiting after 300ms, not exit on
  // its own.
  EXPECT_EQ(finish(second, 300ms), std::nullopt) << "ended before the hand-over was taken";
  ::kill(first, SIGCONT);
  EXPECT_EQ(finish(second), 0);
  EXPECT_EQ(events(log_of(runtime_), "handover").size(), 1u);

  // One that never answers: the later launch gives up with a failure instead
  // of starting a second instance beside it.
  ::kill(first, SIGSTOP);
  pid_t third = launch(runtime_, {}, {{"SI_PROBE_HANDOVER_TIMEOUT_MS", "300"}});
  // Exit 3 is the probe's initialisation failure. The third launch neither hands over nor becomes
  // a second first instance.
  EXPECT_EQ(finish(third), 3);
  ::kill(first, SIGCONT);
  EXPECT_EQ(events(log_of(runtime_), "first").size(), 1u);
  EXPECT_EQ(events(log_of(runtime_), "error").size(), 1u);
}

TEST(SingleInstancePeer, AcceptsOnlyTheSameUser) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  // Both ends of a socketpair belong to this process, so the peer's uid is ours. Any other uid
  // must be refused; the third check uses 0, or 65534 when the tests already run as root.
  EXPECT_TRUE(detail::peer_is_user(pair[0], ::getuid()));
  EXPECT_FALSE(detail::peer_is_user(pair[0], ::getuid() + 1));
  EXPECT_FALSE(detail::peer_is_user(pair[0], 0 == ::getuid() ? 65534 : 0));
  ::close(pair[0]);
  ::close(pair[1]);
  // Not a socket: no credentials, no entry.
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  // A pipe has no peer credentials, so the check must answer false rather than accept.
  EXPECT_FALSE(detail::peer_is_user(pipe_fds[0], ::getuid()));
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

TEST(SingleInstanceMessage, RoundTripsArgumentsAndFolder) {
  // An empty string, a space, non-ASCII bytes, and a three-byte string holding a NUL, which the
  // explicit length preserves.
  std::vector<std::string> args{"/usr/bin/app", "", "a b", "\xc3\xa9", std::string("x\0y", 3)};
  std::string text = detail::encode_message(args, "/home/u/some folder");
  ASSERT_GE(text.size(), 4u);
  auto* p = reinterpret_cast<const unsigned char*>(text.data());
  // The first four bytes are a big-endian length that must equal the size of the rest.
  std::size_t length = (std::size_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
  EXPECT_EQ(length, text.size() - 4);
  auto got = detail::decode_message(std::string_view(text).substr(4));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->args, args);
  EXPECT_EQ(got->cwd, "/home/u/some folder");
}

TEST(SingleInstanceMessage, InvalidUtf8ArrivesReplaced) {
  // Encoding does not fail on invalid UTF-8: the bad bytes in both the argument and the folder are
  // replaced, and the result decodes.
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
  // Each must be refused: empty text, a body that is not an object, a missing key, a wrong type,
  // an extra key, trailing text, and invalid UTF-8 inside a JSON string.
  for (const char* body :
       {"", "null", "[]", R"({"args":[]})", R"({"cwd":"/"})", R"({"args":{},"cwd":"/"})",
        R"({"args":[null],"cwd":"/"})", R"({"args":[],"cwd":3})", R"({"args":[],"cwd":"/","x":0})",
        R"({"args":[],"cwd":"/"} {})", "{\"args\":[\"\xff\"],\"cwd\":\"/\"}"}) {
    EXPECT_FALSE(detail::decode_message(body)) << body;
  }
}

// Runs `work` in a child that has become the other user: what it returns, 10
// when the child could not become that user, -1 when it did not exit.
int as_other_user(uid_t other, const std::function<int()>& work) {
  pid_t pid = ::fork();
  if (pid == 0) {
    // setgroups and setgid must come before setuid, because after setuid the process can no longer
    // change its groups. Any failure exits with 10, which is what happens when the tests do not
    // run as root.
    if (::setgroups(0, nullptr) != 0 || ::setgid(other) != 0 || ::setuid(other) != 0) _exit(10);
    _exit(work());
  }
  int status = 0;
  // Only the low eight bits of work's result survive _exit, and a signalled child reports -1.
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The uid used in root-only cases, both to own spoiled folders and to act as; setgid uses the same
// number as a gid.
constexpr uid_t other_user = 65534;
// The longest socket path that still leaves sun_path room for its terminating NUL, which is 107 on
// Linux, where sun_path has 108 bytes.
constexpr std::size_t sun_path_room = sizeof(sockaddr_un::sun_path) - 1;

// Every XDG folder of a case, under one temporary folder: a private runtime
// folder, cache home and data home to start with.
struct Xdg {
  // Short: the cases that pad paths to the socket's limit need room.
  std::string id = "com.ketra.sit";
  // temp is the root of the case, and runtime, cache and data are made under it with mode 0700 by
  // the fixture.
  fs::path temp, runtime, cache, data;

  // The guard's own folder name, "<id>-runtime", which is used inside the cache home and beside
  // the data folder.
  fs::path in_cache() const { return cache / (id + "-runtime"); }
  fs::path in_data() const { return data / (id + "-runtime"); }

  // A folder in `parent` (made 0700) whose name makes the guard's socket path
  // `socket_length` bytes long, `inner` being what lies between it and the
  // socket's name ("" for the runtime folder itself).
  fs::path padded_folder(const fs::path& parent, std::size_t socket_length,
                         const std::string& inner = "") const {
    // parent "/" name "/" [inner "/"] id ".sock"
    std::size_t fixed =
        parent.native().size() + 2 + (inner.empty() ? 0 : inner.size() + 1) + id.size() + 5;
    // fixed counts every byte but the padded name. For example, an 18-byte parent plus 2
    // separators, the 13-byte id and ".sock" gives 38, so a 107-byte socket path needs a
    // 69-character name. A name of zero characters or over 255 is refused.
    if (socket_length <= fixed || socket_length - fixed > 255)
      throw std::runtime_error("the temporary folder's path does not suit the case");
    fs::path dir = parent / std::string(socket_length - fixed, 'p');
    fs::path socket = (inner.empty() ? dir : dir / inner) / (id + ".sock");
    if (socket.native().size() != socket_length) throw std::logic_error("padded wrongly");
    if (::mkdir(dir.c_str(), 0700) != 0) throw std::runtime_error("mkdir " + dir.string());
    return dir;
  }
};

void chmod_or_throw(const fs::path& path, mode_t mode) {
  if (::chmod(path.c_str(), mode) != 0) throw std::runtime_error("chmod " + path.string());
}
void chown_to_other(const fs::path& path) {
  if (::chown(path.c_str(), other_user, other_user) != 0)
    throw std::runtime_error("chown " + path.string());
}

// Saves the four variables, builds the temporary tree and points every variable into it. HOME
// names a folder that is never created here. TearDown restores each saved value, or unsets it, so
// cases that spoil the environment do not leak into later tests.
class SingleInstanceGuardFolderBase : public ::testing::Test {
 protected:
  static constexpr const char* names[] = {"XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "XDG_DATA_HOME",
                                          "HOME"};
  void SetUp() override {
    for (const char* name : names)
      if (const char* old = std::getenv(name)) saved_[name] = old;
    x_.temp = make_temp_dir("si-xdg");
    // The other user may search it, and nothing more.
    ::chmod(x_.temp.c_str(), 0711);
    x_.runtime = x_.temp / "run";
    x_.cache = x_.temp / "cache";
    x_.data = x_.temp / "data";
    for (const auto& dir : {x_.runtime, x_.cache, x_.data}) ::mkdir(dir.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", x_.runtime.c_str(), 1);
    ::setenv("XDG_CACHE_HOME", x_.cache.c_str(), 1);
    ::setenv("XDG_DATA_HOME", x_.data.c_str(), 1);
    ::setenv("HOME", (x_.temp / "home").c_str(), 1);
  }
  void TearDown() override {
    for (const char* name : names) {
      if (saved_.count(name))
        ::setenv(name, saved_[name].c_str(), 1);
      else
        ::unsetenv(name);
    }
    std::error_code ec;
    fs::remove_all(x_.temp, ec);
    fs::remove_all(shared_, ec);
  }

  void expect_private_folder(const fs::path& dir) {
    struct stat st {};
    ASSERT_EQ(::lstat(dir.c_str(), &st), 0) << dir;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Masking with 07777 keeps the set-id and sticky bits, so only a plain 0700 passes. lstat
    // makes a symbolic link fail the directory check.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, ::getuid());
  }

  std::map<std::string, std::string> saved_;
  Xdg x_;
  // Where the folder was once looked for: a folder anyone may create in.
  fs::path shared_ = "/tmp/" + x_.id + "-" + std::to_string(::getuid());
};

struct PlaceCase {
  const char* name;
  bool needs_root;
  // Spoils the environment; returns the folder the guard must take, or an
  // empty path when it must refuse them all.
  std::function<fs::path(const Xdg&)> arrange;
  // What the refusal must say, when it refuses.
  std::function<std::vector<std::string>(const Xdg&)> reasons = {};
};

// Without this, gtest would print the case's raw bytes in failure messages; this prints its name
// instead.
void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.name; }

class SingleInstanceGuardFolder : public SingleInstanceGuardFolderBase,
                                  public ::testing::WithParamInterface<PlaceCase> {};

TEST_P(SingleInstanceGuardFolder, TakesTheFirstPrivatePlaceOrSaysWhyThereIsNone) {
  const PlaceCase& c = GetParam();
  // A case that must act as another user cannot arrange its spoiled folders without root.
  if (c.needs_root && ::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  fs::path expected = c.arrange(x_);
  auto dir = detail::guard_folder(x_.id);
  if (expected.empty()) {
    ASSERT_FALSE(dir.ok()) << "took " << dir.value();
    const std::string& message = dir.error().message;
    // rfind with position 0 tests that the message starts with this text. Each reason must then
    // appear somewhere in it.
    EXPECT_EQ(message.rfind("no folder of this user's alone for the single-instance guard", 0), 0u)
        << message;
    for (const auto& reason : c.reasons(x_))
      EXPECT_NE(message.find(reason), std::string::npos) << reason << "\n in: " << message;
    return;
  }
  ASSERT_TRUE(dir.ok()) << dir.error().message;
  EXPECT_EQ(*dir, expected);
  expect_private_folder(expected);
  // The chosen folder must leave room for the socket name, so a socket path exactly at the limit
  // is allowed.
  EXPECT_LE((expected / (x_.id + ".sock")).native().size(), sun_path_room);
  // A second start finds the folder it made and takes it again.
  auto again = detail::guard_folder(x_.id);
  ASSERT_TRUE(again.ok()) << again.error().message;
  EXPECT_EQ(*again, expected);
  // Beside the data folder, never in it: the guard does not even make it.
  EXPECT_FALSE(fs::exists(fs::symlink_status(x_.data / x_.id)));
}

// Most cases start from a runtime folder that is not set at all.
fs::path unset_runtime(const Xdg&, fs::path take) {
  ::unsetenv("XDG_RUNTIME_DIR");
  return take;
}

const PlaceCase place_cases[] = {
    {"UsableRuntimeFolder", false, [](const Xdg& x) { return x.runtime; }},
    {"RuntimeFolderUnset", false, [](const Xdg& x) { return unset_runtime(x, x.in_cache()); }},
    {"RuntimeFolderEmpty", false,
     [](const Xdg& x) {
       ::setenv("XDG_RUNTIME_DIR", "", 1);
       return x.in_cache();
     }},
    {"RuntimeFolderRelative", false,
     [](const Xdg& x) {
       ::setenv("XDG_RUNTIME_DIR", "relative/dir", 1);
       return x.in_cache();
     }},
    {"RuntimeFolderMissing", false,
     [](const Xdg& x) {
       ::setenv("XDG_RUNTIME_DIR", (x.temp / "missing").c_str(), 1);
       return x.in_cache();
     }},
    {"RuntimeFolderOpenToOthers", false,
     [](const Xdg& x) {
       chmod_or_throw(x.runtime, 0755);
       return x.in_cache();
     }},
    {"RuntimeFolderOfAnotherUser", true,
     [](const Xdg& x) {
       chown_to_other(x.runtime);
       return x.in_cache();
     }},
    {"RuntimeSocketPathExactlyAtTheLimit", false,
     [](const Xdg& x) {
       // The socket path is exactly sun_path_room bytes long, which must still be accepted; one
       // byte more, in the next case, sends the guard to the cache home.
       fs::path dir = x.padded_folder(x.temp, sun_path_room);
       ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
       return dir;
     }},
    {"RuntimeSocketPathOneByteTooLong", false,
     [](const Xdg& x) {
       fs::path dir = x.padded_folder(x.temp, sun_path_room + 1);
       ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
       return x.in_cache();
     }},
    {"CacheHomeOpenToOthers", false,
     [](const Xdg& x) {
       chmod_or_throw(x.cache, 0777);
       return unset_runtime(x, x.in_data());
     }},
    {"CacheHomeOpenWithTheStickyBit", false,
     [](const Xdg& x) {
       chmod_or_throw(x.cache, 01777);
       return unset_runtime(x, x.in_data());
     }},
    {"CacheHomeWritableByTheGroup", false,
     [](const Xdg& x) {
       chmod_or_throw(x.cache, 0770);
       return unset_runtime(x, x.in_data());
     }},
    {"CacheHomeOfAnotherUser", true,
     [](const Xdg& x) {
       chown_to_other(x.cache);
       return unset_runtime(x, x.in_data());
     }},
    {"CacheFolderMadeByAnotherUser", true,
     [](const Xdg& x) {
       ::mkdir(x.in_cache().c_str(), 0700);
       chown_to_other(x.in_cache());
       return unset_runtime(x, x.in_data());
     }},
    {"CacheFolderIsALinkToAPrivateFolder", false,
     [](const Xdg& x) {
       // Even a link to a folder that is private is refused, because the guard's folder must
       // itself be a real folder.
       fs::create_directory_symlink(x.runtime, x.in_cache());
       return unset_runtime(x, x.in_data());
     }},
    {"CacheFolderIsOpen", false,
     [](const Xdg& x) {
       ::mkdir(x.in_cache().c_str(), 0700);
       chmod_or_throw(x.in_cache(), 0755);
       return unset_runtime(x, x.in_data());
     }},
    {"CacheFolderIsAFile", false,
     [](const Xdg& x) {
       std::ofstream(x.in_cache()) << "x";
       return unset_runtime(x, x.in_data());
     }},
    {"CacheSocketPathOneByteTooLong", false,
     [](const Xdg& x) {
       fs::path cache = x.padded_folder(x.temp, sun_path_room + 1, x.id + "-runtime");
       ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
       return unset_runtime(x, x.in_data());
     }},
    {"CacheSocketPathExactlyAtTheLimit", false,
     [](const Xdg& x) {
       fs::path cache = x.padded_folder(x.temp, sun_path_room, x.id + "-runtime");
       ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
       return unset_runtime(x, cache / (x.id + "-runtime"));
     }},
    {"NoAbsoluteCacheHomeUsesTheHomeFoldersCache", false,
     [](const Xdg& x) {
       ::setenv("XDG_CACHE_HOME", "relative/cache", 1);
       // A relative cache home is ignored, and $HOME/.cache is used instead. That folder must be
       // made, since the fixture never creates HOME.
       return unset_runtime(x, x.temp / "home" / ".cache" / (x.id + "-runtime"));
     }},
    {"NoAbsoluteDataHomeUsesTheHomeFoldersLocalShare", false,
     [](const Xdg& x) {
       chmod_or_throw(x.cache, 0777);
       ::setenv("XDG_DATA_HOME", "relative/data", 1);
       return unset_runtime(x, x.temp / "home" / ".local" / "share" / (x.id + "-runtime"));
     }},
    {"DataHomeNotMadeYetIsMadePrivate", false,
     [](const Xdg& x) {
       chmod_or_throw(x.cache, 0777);
       ::setenv("XDG_DATA_HOME", (x.temp / "new" / "data").c_str(), 1);
       // A data home that does not exist yet is created, and the guard's folder beside it must
       // still come out private.
       return unset_runtime(x, x.temp / "new" / "data" / (x.id + "-runtime"));
     }},
    {"CacheHomeAndDataHomeBothOpen", false,
     [](const Xdg& x) {
       chmod_or_throw(x.cache, 0777);
       chmod_or_throw(x.data, 0777);
       return unset_runtime(x, {});
     },
     [](const Xdg& x) {
       return std::vector<std::string>{
           "XDG_RUNTIME_DIR is not set",
           "refusing the cache home " + x.cache.string() + ": others could write to it",
           "refusing the data home " + x.data.string() + ": others could write to it"};
     }},
    {"EveryPlaceRefusedForItsOwnReason", true,
     [](const Xdg& x) {
       chmod_or_throw(x.runtime, 0750);
       chown_to_other(x.cache);
       ::mkdir(x.in_data().c_str(), 0700);
       chown_to_other(x.in_data());
       return fs::path();
     },
     [](const Xdg& x) {
       return std::vector<std::string>{
           "refusing the runtime folder " + x.runtime.string() + ": others could enter it",
           "refusing the cache home " + x.cache.string() + ": another user owns it",
           "refusing " + x.in_data().string() + ": another user owns it"};
     }},
    {"EverySocketPathTooLong", false,
     [](const Xdg& x) {
       fs::path run = x.padded_folder(x.temp, sun_path_room + 1);
       fs::path cache = x.padded_folder(x.cache, sun_path_room + 1, x.id + "-runtime");
       fs::path data = x.padded_folder(x.data, sun_path_room + 1, x.id + "-runtime");
       ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
       ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
       ::setenv("XDG_DATA_HOME", data.c_str(), 1);
       return fs::path();
     },
     [](const Xdg& x) {
       // The paths are read back from the environment that arrange has just set, because the
       // padded names are known only after it runs.
       std::string too_long =
           ": the socket's path in it would be longer than " + std::to_string(sun_path_room);
       std::string runtime(std::getenv("XDG_RUNTIME_DIR"));
       fs::path cache(std::getenv("XDG_CACHE_HOME")), data(std::getenv("XDG_DATA_HOME"));
       return std::vector<std::string>{
           "refusing the runtime folder " + runtime + too_long,
           "refusing " + (cache / (x.id + "-runtime")).string() + too_long,
           "refusing " + (data / (x.id + "-runtime")).string() + too_long};
     }},
    {"NoAbsoluteHomeAtAll", false,
     [](const Xdg& x) {
       ::unsetenv("XDG_CACHE_HOME");
       ::unsetenv("XDG_DATA_HOME");
       ::setenv("HOME", "relative", 1);
       return unset_runtime(x, {});
     },
     [](const Xdg&) {
       return std::vector<std::string>{"no cache home", "no data home"};
     }},
};

INSTANTIATE_TEST_SUITE_P(Places, SingleInstanceGuardFolder, ::testing::ValuesIn(place_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A refused place is left as it was found: the guard makes nothing in a
// folder it will not use.
TEST_F(SingleInstanceGuardFolderBase, MakesNothingInARefusedHome) {
  ::unsetenv("XDG_RUNTIME_DIR");
  ::chmod(x_.cache.c_str(), 0777);
  ::chmod(x_.data.c_str(), 0777);
  // With both homes open and no runtime folder, the guard refuses, and neither home gains a folder
  // from the attempt.
  EXPECT_FALSE(detail::guard_folder(x_.id).ok());
  EXPECT_TRUE(fs::is_empty(x_.cache));
  EXPECT_TRUE(fs::is_empty(x_.data));

  ::chmod(x_.data.c_str(), 0700);
  auto dir = detail::guard_folder(x_.id);
  ASSERT_TRUE(dir.ok()) << dir.error().message;
  // Once the data home is private again, the guard takes its folder, and the still-open cache home
  // stays empty.
  EXPECT_EQ(*dir, x_.in_data());
  EXPECT_TRUE(fs::is_empty(x_.cache));
}

// Another local user makes the old shared folder first, and also tries our
// places: the first changes nothing, the second is not theirs to make.
TEST_F(SingleInstanceGuardFolderBase, AnotherUserCannotTakeTheFolderFirst) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ::unsetenv("XDG_RUNTIME_DIR");
  const fs::path cache_place = x_.in_cache(), shared = shared_;
  int made = as_other_user(other_user, [&] {
    // 13 means the other user cannot reach /tmp, and the test is skipped; 11 means some other
    // mkdir failure. 12 means the other user managed to create our cache folder, which the 0700
    // cache home must prevent.
    if (::mkdir(shared.c_str(), 0700) != 0) return errno == EACCES ? 13 : 11;
    // Refused: the cache home is this user's own.
    return ::mkdir(cache_place.c_str(), 0777) == 0 ? 12 : 0;
  });
  if (made == 13) GTEST_SKIP() << "the other user cannot reach " << shared_;
  ASSERT_EQ(made, 0);
  struct stat st {};
  ASSERT_EQ(::lstat(shared_.c_str(), &st), 0);
  ASSERT_EQ(st.st_uid, other_user);
  auto dir = detail::guard_folder(x_.id);
  ASSERT_TRUE(dir.ok()) << dir.error().message;
  // The other user's folder in /tmp changes nothing: our choice is still the cache folder, created
  // private.
  EXPECT_EQ(*dir, x_.in_cache());
  expect_private_folder(x_.in_cache());
}

// Where the cache home is open, the other user really can make our folder
// there first, as wide open as they like: we go beside the data folder.
TEST_F(SingleInstanceGuardFolderBase, AFolderMadeFirstInAnOpenCacheHomeSendsUsToTheDataHome) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ::unsetenv("XDG_RUNTIME_DIR");
  ::chmod(x_.cache.c_str(), 0777);
  const fs::path cache_place = x_.in_cache();
  int made = as_other_user(other_user, [&] {
    // The explicit chmod undoes the umask, so the folder really ends up with mode 0777. The codes
    // mean the same as in the test above.
    if (::mkdir(cache_place.c_str(), 0777) != 0) return errno == EACCES ? 13 : 11;
    return ::chmod(cache_place.c_str(), 0777) == 0 ? 0 : 12;
  });
  if (made == 13) GTEST_SKIP() << "the other user cannot reach " << x_.cache;
  ASSERT_EQ(made, 0);
  auto dir = detail::guard_folder(x_.id);
  ASSERT_TRUE(dir.ok()) << dir.error().message;
  EXPECT_EQ(*dir, x_.in_data());
  expect_private_folder(x_.in_data());
  // Their folder is theirs still; we took nothing over.
  struct stat st {};
  ASSERT_EQ(::lstat(cache_place.c_str(), &st), 0);
  // The guard went beside the data folder and left the other user's folder, and its owner, as they
  // were.
  EXPECT_EQ(st.st_uid, other_user);
}

// Where a first instance may already listen: only folders that exist and are
// ours alone, and looking makes none.
TEST_F(SingleInstanceGuardFolderBase, ExistingFoldersAreThoseAlreadyMadeAndPrivate) {
  using Folders = std::vector<fs::path>;
  // Only the runtime folder exists at first; looking must not create the cache or data folders.
  EXPECT_EQ(detail::existing_guard_folders(x_.id), Folders{x_.runtime});
  EXPECT_TRUE(fs::is_empty(x_.cache));
  EXPECT_TRUE(fs::is_empty(x_.data));

  ASSERT_EQ(::mkdir(x_.in_data().c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(x_.in_cache().c_str(), 0700), 0);
  ::chmod(x_.in_cache().c_str(), 0755);
  // The cache folder with mode 0755 is skipped, while the private data folder is listed after the
  // runtime folder.
  EXPECT_EQ(detail::existing_guard_folders(x_.id), (Folders{x_.runtime, x_.in_data()}));
  ::chmod(x_.in_cache().c_str(), 0700);
  EXPECT_EQ(detail::existing_guard_folders(x_.id),
            (Folders{x_.runtime, x_.in_cache(), x_.in_data()}));
  // An open cache home hides even a folder of ours in it.
  ::chmod(x_.cache.c_str(), 0777);
  // Opening the cache home hides even a private folder of ours inside it.
  EXPECT_EQ(detail::existing_guard_folders(x_.id), (Folders{x_.runtime, x_.in_data()}));
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(detail::existing_guard_folders(x_.id), Folders{x_.in_data()});
  ::setenv("XDG_DATA_HOME", (x_.temp / "not-made").c_str(), 1);
  // A data home that does not exist gives an empty list, and it is not created by looking.
  EXPECT_EQ(detail::existing_guard_folders(x_.id), Folders{});
  EXPECT_FALSE(fs::exists(x_.temp / "not-made"));
}

TEST(SingleInstanceIdentifier, RefusesIdentifiersThatAreNoFileName) {
  // Each of these is not a single plain file name. Both functions must refuse it: guard_folder
  // with an error, existing_guard_folders with an empty list.
  for (const char* id : {"", ".", "..", "a/b", "../x"}) {
    EXPECT_FALSE(detail::guard_folder(id).ok()) << id;
    EXPECT_TRUE(detail::existing_guard_folders(id).empty()) << id;
  }
}

}  // namespace
