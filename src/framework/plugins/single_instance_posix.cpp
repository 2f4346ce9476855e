#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "framework/os/command_line.hpp"
#include "framework/os/handle.hpp"
#include "framework/os/system_error.hpp"
#include "framework/paths.hpp"
#include "framework/plugins/single_instance.hpp"
#include "framework/plugins/single_instance_guard.hpp"

namespace fw::plugins {

namespace detail = single_instance_detail;

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr char ack_byte = 1;
constexpr int listen_backlog = 16;
// Hand-overs are rare and tiny; more peers than this at once are not launches.
constexpr std::size_t max_connections = 16;

using Fd = fw::os::Handle;

bool valid_identifier(std::string_view id) {
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos &&
         id.find('\0') == std::string_view::npos;
}

std::filesystem::path socket_in(const std::filesystem::path& dir, std::string_view id) {
  return dir / (std::string(id) + ".sock");
}

// sun_path holds the socket's path with its terminating NUL.
constexpr std::size_t max_socket_path = sizeof(sockaddr_un::sun_path) - 1;

bool socket_fits(const std::filesystem::path& dir, std::string_view id) {
  return socket_in(dir, id).native().size() <= max_socket_path;
}

std::string too_long_reason() {
  return "the socket's path in it would be longer than " + std::to_string(max_socket_path) +
         " bytes";
}

// Whether a place may be created where it is missing: only where this
// launch will listen. Elsewhere a missing place holds no instance.
enum class Make { IfMissing, Never };

// The XDG rules for the runtime folder: absolute, ours, and closed to everyone else.
Result<std::filesystem::path> xdg_runtime_dir(std::string_view id, Make) {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  if (!dir || !*dir) return make_error("XDG_RUNTIME_DIR is not set");
  const std::string text = dir;
  if (text[0] != '/') return make_error("XDG_RUNTIME_DIR is not an absolute path: '" + text + "'");
  struct stat st {};
  if (::stat(dir, &st) != 0) return os::last_error("cannot use the runtime folder " + text);
  if (!S_ISDIR(st.st_mode))
    return make_error("refusing the runtime folder " + text + ": not a folder");
  if (st.st_uid != ::getuid())
    return make_error("refusing the runtime folder " + text + ": another user owns it");
  if ((st.st_mode & 077) != 0)
    return make_error("refusing the runtime folder " + text + ": others could enter it");
  if (!socket_fits(text, id))
    return make_error("refusing the runtime folder " + text + ": " + too_long_reason());
  return std::filesystem::path(text);
}

// The cache home, by the XDG rules.
Result<std::filesystem::path> cache_home() {
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && xdg[0] == '/')
    return std::filesystem::path(xdg);
  if (const char* home = std::getenv("HOME"); home && home[0] == '/')
    return std::filesystem::path(home) / ".cache";
  return make_error("no cache home: neither XDG_CACHE_HOME nor HOME is an absolute path");
}

// The folder that holds the data folder, resolved as the data folder is, so
// that every launch on one data folder meets in the same place.
Result<std::filesystem::path> data_home(std::string_view id) {
  auto data = PathResolver(std::string(id)).app_data_dir();
  if (!data) return make_error("no data home: " + data.error().message);
  if (!data->is_absolute())
    return make_error("no data home: the data folder " + data->string() +
                      " is not an absolute path");
  return data->parent_path();
}

// Only a folder that this user owns and nobody else may write to can hold a
// folder nobody else could make first.
Result<void> own_home(const std::string& what, const std::filesystem::path& base, Make make) {
  const std::string text = base.string();
  if (make == Make::IfMissing) {
    std::error_code ec;
    std::filesystem::create_directories(base.parent_path(), ec);
    if (::mkdir(text.c_str(), 0700) != 0 && errno != EEXIST)
      return os::last_error("cannot create the " + what + " " + text);
  }
  struct stat st {};
  if (::stat(text.c_str(), &st) != 0)
    return os::last_error("cannot inspect the " + what + " " + text);
  if (!S_ISDIR(st.st_mode))
    return make_error("refusing the " + what + " " + text + ": not a folder");
  if (st.st_uid != ::getuid())
    return make_error("refusing the " + what + " " + text + ": another user owns it");
  if ((st.st_mode & 022) != 0)
    return make_error("refusing the " + what + " " + text + ": others could write to it");
  return {};
}

// <base>/<id>-runtime, made by us and exactly 0700.
Result<std::filesystem::path> private_folder_in(const std::string& what,
                                                const Result<std::filesystem::path>& base,
                                                std::string_view id, Make make) {
  if (!base) return base.error();
  if (auto own = own_home(what, *base, make); !own) return own.error();
  std::string dir = (*base / (std::string(id) + "-runtime")).string();
  // Not even made when the socket could not be named in it.
  if (!socket_fits(dir, id)) return make_error("refusing " + dir + ": " + too_long_reason());
  if (make == Make::IfMissing) {
    if (::mkdir(dir.c_str(), 0700) == 0) {
      // The umask may have taken bits away; the check below wants exactly 0700.
      if (::chmod(dir.c_str(), 0700) != 0) return os::last_error("cannot set up " + dir);
    } else if (errno != EEXIST) {
      return os::last_error("cannot create " + dir);
    }
  }
  // Checked even here: a link or an open folder may have been put there.
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return os::last_error("cannot inspect " + dir);
  const std::string refusing = "refusing " + dir + ": ";
  if (S_ISLNK(st.st_mode)) return make_error(refusing + "a link, not a folder");
  if (!S_ISDIR(st.st_mode)) return make_error(refusing + "not a folder");
  if (st.st_uid != ::getuid()) return make_error(refusing + "another user owns it");
  if ((st.st_mode & 07777) != 0700) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return make_error(refusing + "its mode is " + mode + ", not 0700");
  }
  return std::filesystem::path(dir);
}

Result<std::filesystem::path> cache_runtime_dir(std::string_view id, Make make) {
  return private_folder_in("cache home", cache_home(), id, make);
}

// Beside the data folder, never inside it: the update backup copies that
// folder whole and a socket in it would break the copy.
Result<std::filesystem::path> data_home_runtime_dir(std::string_view id, Make make) {
  return private_folder_in("data home", data_home(id), id, make);
}

// In order of preference.
using Place = Result<std::filesystem::path> (*)(std::string_view id, Make make);
constexpr Place places[] = {xdg_runtime_dir, cache_runtime_dir, data_home_runtime_dir};

bool make_address(const std::filesystem::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.size() > max_socket_path) return false;
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return true;
}

void set_timeouts(int fd, milliseconds timeout) {
  // A zero timeval would mean "wait forever".
  auto ms = std::max<long long>(timeout.count(), 1);
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

milliseconds remaining(steady_clock::time_point deadline) {
  return std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now());
}

std::string own_cwd() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::string() : cwd.string();
}

Result<void> hand_over(int fd, const std::string& message, steady_clock::time_point deadline) {
  std::size_t sent = 0;
  while (sent < message.size()) {
    set_timeouts(fd, remaining(deadline));
    ssize_t n = ::send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return os::last_error("the running instance did not take the hand-over");
    sent += static_cast<std::size_t>(n);
  }
  for (;;) {
    set_timeouts(fd, remaining(deadline));
    char reply = 0;
    ssize_t n = ::recv(fd, &reply, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n == 1 && reply == ack_byte) return {};
    return make_error("the running instance did not acknowledge the hand-over");
  }
}

enum class Found { Nothing, Stale };

// Hands this launch over and ends the process when an instance listens at
// `path`; otherwise says what is there.
Result<Found> hand_over_at(const std::filesystem::path& path, milliseconds timeout) {
  sockaddr_un addr{};
  if (!make_address(path, addr))
    return make_error("the socket's path is too long: " + path.string());
  Fd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!client) return os::last_error("cannot create a socket");
  auto deadline = steady_clock::now() + timeout;
  set_timeouts(client.get(), timeout);
  int rc;
  do {
    rc = ::connect(client.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);

  if (rc == 0) {
    std::string message = detail::encode_message(fw::os::own_command_line(), own_cwd());
    if (message.size() > 4 + detail::max_message_size)
      return make_error("the command line is too long to hand to the running instance");
    auto done = hand_over(client.get(), message, deadline);
    if (!done) return done.error();
    // Nothing else of this launch may run: no other plug-in, no window.
    std::fflush(nullptr);
    std::_Exit(0);
  }
  if (errno == ECONNREFUSED) return Found::Stale;
  if (errno == ENOENT) return Found::Nothing;
  return os::last_error("cannot reach the running instance at " + path.string());
}

// The first instance's side: accepts hand-overs on the application's event
// loop, so the callback runs on the thread that runs it.
class Listener {
 public:
  Listener(AppHandle app, SingleInstanceCallback callback, milliseconds read_timeout,
           std::filesystem::path path, Fd fd, const struct stat& st)
      : app_(std::move(app)),
        loop_(app_.core()->event_loop),
        callback_(callback),
        read_timeout_(read_timeout),
        path_(std::move(path)),
        fd_(std::move(fd)),
        dev_(st.st_dev),
        ino_(st.st_ino) {
    source_ = loop_->watch_readable(fd_.get(), [this] {
      on_incoming(fd_.get());
      return true;
    });
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  ~Listener() {
    if (source_) loop_->cancel(source_);
    while (!connections_.empty()) drop(connections_.front().get());
    // Only our own socket: a later first instance may have replaced it since.
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_)
      ::unlink(path_.c_str());
  }

 private:
  struct Connection {
    Listener* owner = nullptr;
    Fd fd;
    std::string data;
    EventLoop::SourceId io = 0;
    EventLoop::SourceId timer = 0;
  };

  void on_incoming(int fd) {
    for (;;) {
      int accepted = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (accepted < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        break;
      }
      Fd conn(accepted);
      // Anyone else is turned away without a word.
      if (!detail::peer_is_user(conn.get(), ::getuid())) continue;
      if (connections_.size() >= max_connections) continue;
      auto c = std::make_unique<Connection>();
      Connection* raw = c.get();
      c->owner = this;
      c->fd = std::move(conn);
      c->io = loop_->watch_readable(c->fd.get(), [raw] { return on_readable(raw); });
      c->timer = loop_->run_after(read_timeout_, [raw] { raw->owner->drop(raw); });
      connections_.push_back(std::move(c));
    }
  }

  // False once the connection is done with, either way.
  static bool on_readable(Connection* c) {
    Listener* self = c->owner;
    const int fd = c->fd.get();
    char buf[64 * 1024];
    for (;;) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      if (n <= 0) break;  // closed, or failed, before a whole message
      c->data.append(buf, static_cast<std::size_t>(n));
      auto progress = detail::message_progress(c->data);
      if (progress == detail::MessageProgress::Invalid) break;
      if (progress == detail::MessageProgress::Complete) {
        self->finish(c);
        return false;
      }
    }
    self->drop(c);
    return false;
  }

  void finish(Connection* c) {
    auto handover = detail::decode_message(std::string_view(c->data).substr(4));
    bool taken = handover.ok();
    if (taken) {
      char ack = ack_byte;
      taken = ::send(c->fd.get(), &ack, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1;
    }
    // The callback may end the application, and this listener with it.
    SingleInstanceCallback callback = callback_;
    AppHandle app = app_;
    drop(c);
    if (taken) callback(app, std::move(handover->args), std::move(handover->cwd));
  }

  void drop(Connection* c) {
    if (c->io) loop_->cancel(c->io);
    if (c->timer) loop_->cancel(c->timer);
    connections_.remove_if(
        [c](const std::unique_ptr<Connection>& each) { return each.get() == c; });
  }

  AppHandle app_;
  std::shared_ptr<EventLoop> loop_;
  SingleInstanceCallback callback_;
  milliseconds read_timeout_;
  std::filesystem::path path_;
  Fd fd_;
  dev_t dev_;
  ino_t ino_;
  EventLoop::SourceId source_ = 0;
  std::list<std::unique_ptr<Connection>> connections_;
};

class SingleInstancePlugin final : public detail::GuardPlugin<Listener> {
 public:
  using GuardPlugin::GuardPlugin;

 private:
  Result<void> listen(const AppHandle& app) override {
    const std::string& id = app.identifier();
    if (!valid_identifier(id))
      return make_error("the application identifier cannot name a socket: '" + id + "'");
    // Without a folder that is ours alone the program does not start at all:
    // unguarded, a second launch would run a second instance on the same data.
    auto dir = detail::guard_folder(id);
    if (!dir) return dir.error();
    std::filesystem::path socket_path = socket_in(*dir, id);
    sockaddr_un addr{};
    if (!make_address(socket_path, addr))
      return make_error("the socket's path is too long: " + socket_path.string());
    // A first instance started under another environment may listen in a
    // later place, as one that started before the desktop's services made
    // this runtime folder.
    auto folders = detail::existing_guard_folders(id);
    if (std::find(folders.begin(), folders.end(), *dir) == folders.end())
      folders.insert(folders.begin(), *dir);

    // Two launches at the same moment: only one decides at a time, so exactly
    // one of them ends up listening. Every launch locks in the same order, so
    // none waits for another that waits for it. The locks go when this
    // function returns.
    std::vector<Fd> locks;
    for (const auto& folder : folders) {
      std::filesystem::path lock_path = folder / (id + ".lock");
      Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
      if (!lock) return os::last_error("cannot open " + lock_path.string());
      while (::flock(lock.get(), LOCK_EX) != 0)
        if (errno != EINTR) return os::last_error("cannot lock " + lock_path.string());
      locks.push_back(std::move(lock));
    }

    for (const auto& folder : folders) {
      auto found = hand_over_at(socket_in(folder, id), options_.handover_timeout);
      if (!found) return found.error();
      if (*found == Found::Stale && folder == *dir) {
        // Left behind by an instance that died: nobody listens on it any more.
        if (::unlink(socket_path.c_str()) != 0 && errno != ENOENT)
          return os::last_error("cannot remove the stale " + socket_path.string());
      }
    }

    Fd server(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!server) return os::last_error("cannot create a socket");
    if (::bind(server.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
      return os::last_error("cannot bind " + socket_path.string());
    struct stat st {};
    if (::listen(server.get(), listen_backlog) != 0 || ::lstat(socket_path.c_str(), &st) != 0) {
      auto error = os::last_error("cannot listen on " + socket_path.string());
      ::unlink(socket_path.c_str());
      return error;
    }
    listener_ = std::make_unique<Listener>(app, callback_, options_.read_timeout, socket_path,
                                           std::move(server), st);
    return {};
  }
};

}  // namespace

namespace single_instance_detail {

std::unique_ptr<Plugin> make(SingleInstanceCallback callback, Options options) {
  return std::make_unique<SingleInstancePlugin>(callback, options);
}

Result<std::filesystem::path> guard_folder(std::string_view identifier) {
  if (!valid_identifier(identifier))
    return make_error("the application identifier cannot name a socket: '" +
                      std::string(identifier) + "'");
  std::string refusals;
  for (auto place : places) {
    auto dir = place(identifier, Make::IfMissing);
    if (dir) return dir;
    refusals += "; " + dir.error().message;
  }
  return make_error("no folder of this user's alone for the single-instance guard" + refusals);
}

std::vector<std::filesystem::path> existing_guard_folders(std::string_view identifier) {
  std::vector<std::filesystem::path> found;
  if (!valid_identifier(identifier)) return found;
  for (auto place : places)
    if (auto dir = place(identifier, Make::Never)) found.push_back(std::move(dir.value()));
  return found;
}

bool peer_is_user(int fd, uid_t own_uid) {
  ucred cred{};
  socklen_t length = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof cred)
    return false;
  return cred.uid == own_uid;
}

}  // namespace single_instance_detail

}  // namespace fw::plugins
