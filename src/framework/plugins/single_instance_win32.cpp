/*
 * Keeps one running instance per application identifier and user on Windows, through a named pipe
 * whose name joins the identifier and the user's SID. listen works under a named mutex and first
 * tries to connect as a client. When a pipe answers, it sends the encoded command line and working
 * directory, waits for a one-byte acknowledgement and ends the process. When no pipe exists, it
 * creates the first pipe instance and starts a Listener. The Listener's thread accepts one client
 * at a time, checks that it runs as the same user, reads a whole message and posts the callback to
 * the application's event loop.
 */
#include <windows.h>
// After windows.h:
#include <sddl.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "framework/os/command_line.hpp"
#include "framework/os/handle.hpp"
#include "framework/os/system_error.hpp"
#include "framework/os/wide.hpp"
#include "framework/plugins/single_instance.hpp"
#include "framework/plugins/single_instance_guard.hpp"

namespace fw::plugins {

namespace detail = single_instance_detail;

namespace {

using os::Handle;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr char ack_byte = 1;

bool valid_identifier(std::string_view id) {
  // The identifier becomes one component of the pipe name, so an empty one is refused, and so is
  // any with a backslash, slash or NUL: "a/b" fails and "app" passes.
  return !id.empty() && id.find_first_of(std::string_view("\\/\0", 3)) == std::string_view::npos;
}

// The user SID of a process's token, copied out of the token's buffer.
std::unique_ptr<char[]> token_user(HANDLE process) {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &raw)) return nullptr;
  Handle token(raw);
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return nullptr;
  auto buffer = std::make_unique<char[]>(size);
  if (!::GetTokenInformation(token.get(), TokenUser, buffer.get(), size, &size)) return nullptr;
  return buffer;
}

// Callers pass only non-null buffers from token_user; the SID points into that buffer and lives
// only as long as it does.
PSID sid_of(const std::unique_ptr<char[]>& user) {
  return reinterpret_cast<TOKEN_USER*>(user.get())->User.Sid;
}

DWORD wait_ms(steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now()).count();
  // Remaining time, clamped at zero: a deadline 250 ms ahead gives 250, and one already passed
  // gives 0, so the waits then poll once.
  return left <= 0 ? 0 : static_cast<DWORD>(left);
}

// One read or write on an overlapped handle that gives up at the deadline,
// or at once when `stop` is signalled.
Result<std::size_t> transfer(HANDLE h, bool reading, char* data, std::size_t size,
                             steady_clock::time_point deadline, HANDLE stop = nullptr) {
  OVERLAPPED o{};
  Handle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event) return os::last_error("CreateEvent");
  o.hEvent = event.get();
  DWORD done = 0;
  BOOL ok = reading ? ::ReadFile(h, data, static_cast<DWORD>(size), nullptr, &o)
                    : ::WriteFile(h, data, static_cast<DWORD>(size), nullptr, &o);
  if (!ok && ::GetLastError() != ERROR_IO_PENDING) return os::last_error();
  HANDLE waits[] = {event.get(), stop};
  // Waits on the I/O event and, when given, on stop; a timeout, a stop or a failed wait all count
  // as giving up.
  DWORD woke = ::WaitForMultipleObjects(stop ? 2 : 1, waits, FALSE, wait_ms(deadline));
  // The pending I/O is cancelled and waited for before returning, because the OVERLAPPED and its
  // event live in this stack frame and the kernel must be done with them.
  if (woke != WAIT_OBJECT_0) {
    ::CancelIoEx(h, &o);
    ::GetOverlappedResult(h, &o, &done, TRUE);
    return make_error("timed out");
  }
  if (!::GetOverlappedResult(h, &o, &done, FALSE)) return os::last_error();
  return std::size_t{done};
}

Result<Handle> create_instance(const std::wstring& name, bool first) {
  DWORD open_mode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;
  // Wine ignores it; the lock around the decision is what keeps one listener.
  if (first) open_mode |= FILE_FLAG_FIRST_PIPE_INSTANCE;
  // Byte-mode pipe with 4096-byte buffers that refuses remote clients; each call adds one more
  // instance under the same name.
  Handle pipe(::CreateNamedPipeW(
      name.c_str(), open_mode,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
      PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr));
  if (!pipe) return os::last_error("cannot create the pipe");
  return pipe;
}

// The first instance's side: one thread accepts and reads hand-overs, one
// at a time, and the callback runs on the application's event loop.
class Listener {
 public:
  // The thread starts at once with the already created first instance; stop_ is manual-reset, so
  // once set it stays set for every later check.
  Listener(AppHandle app, SingleInstanceCallback callback, milliseconds read_timeout,
           std::wstring name, Handle first)
      : app_(std::move(app)),
        callback_(callback),
        read_timeout_(read_timeout),
        name_(std::move(name)),
        stop_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    thread_ = std::thread([this, pipe = std::move(first)]() mutable { serve(std::move(pipe)); });
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  // Signals stop and joins, so the thread has ended before the members it uses are destroyed.
  ~Listener() {
    ::SetEvent(stop_.get());
    thread_.join();
  }

 private:
  void serve(Handle pipe) {
    for (;;) {
      // An empty handle means the previous round could not make the next instance; one more try is
      // made here, and the thread ends if that fails too.
      if (!pipe) {
        auto next = create_instance(name_, false);
        if (!next) return;
        pipe = std::move(next.value());
      }
      OVERLAPPED o{};
      Handle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
      o.hEvent = event.get();
      bool connected = ::ConnectNamedPipe(pipe.get(), &o) != 0;
      DWORD error = ::GetLastError();
      // ERROR_PIPE_CONNECTED means a client connected between creation and this call, which counts
      // as connected.
      if (!connected && error == ERROR_PIPE_CONNECTED) connected = true;
      if (!connected && error == ERROR_IO_PENDING) {
        HANDLE waits[] = {event.get(), stop_.get()};
        // Anything but the connect event, stop included, cancels the pending connect, waits for
        // the cancellation and ends the thread.
        if (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
          ::CancelIoEx(pipe.get(), &o);
          DWORD ignored = 0;
          ::GetOverlappedResult(pipe.get(), &o, &ignored, TRUE);
          return;
        }
        DWORD ignored = 0;
        connected = ::GetOverlappedResult(pipe.get(), &o, &ignored, FALSE) != 0;
      }
      // The next instance listens before this one is served and closed: with
      // no instance at all a later launch would take itself for the first.
      Handle next;
      if (auto made = create_instance(name_, false)) next = std::move(made.value());
      if (connected) take(pipe.get());
      ::DisconnectNamedPipe(pipe.get());
      pipe = std::move(next);
      // Checked after every client, so a stop set while a client was served ends the loop here.
      if (::WaitForSingleObject(stop_.get(), 0) == WAIT_OBJECT_0) return;
    }
  }

  void take(HANDLE pipe) {
    // Anyone else is turned away without a word.
    if (!detail::client_is_user(pipe)) return;
    // One deadline covers the whole read and the acknowledgement.
    const auto deadline = steady_clock::now() + read_timeout_;
    std::string data;
    char buffer[64 * 1024];
    for (;;) {
      auto got = transfer(pipe, true, buffer, sizeof buffer, deadline, stop_.get());
      if (!got || *got == 0) return;  // closed, failed or too slow before a whole message
      data.append(buffer, *got);
      // Reading goes on until message_progress reports a whole message; an end of stream, a
      // failure, the deadline or an Invalid prefix drops the client without an answer.
      auto progress = detail::message_progress(data);
      if (progress == detail::MessageProgress::Invalid) return;
      if (progress == detail::MessageProgress::Complete) break;
    }
    // decode_message gets the data after its first four bytes; listen's size check likewise allows
    // four bytes beyond max_message_size.
    auto handover = detail::decode_message(std::string_view(data).substr(4));
    if (!handover) return;
    char ack = ack_byte;
    auto sent = transfer(pipe, false, &ack, 1, deadline, stop_.get());
    if (!sent || *sent != 1) return;
    ::FlushFileBuffers(pipe);
    // The posted task holds its own copies, so it refers to nothing owned by this Listener.
    SingleInstanceCallback callback = callback_;
    AppHandle app = app_;
    app_.core()->event_loop->post([callback, app, args = std::move(handover->args),
                                   cwd = std::move(handover->cwd)]() mutable {
      callback(app, std::move(args), std::move(cwd));
    });
  }

  AppHandle app_;
  SingleInstanceCallback callback_;
  milliseconds read_timeout_;
  std::wstring name_;
  Handle stop_;
  std::thread thread_;
};

std::string own_cwd() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::string() : os::to_utf8(cwd.native());
}

// A later launch: the message, then the running instance's acknowledgement.
Result<void> hand_over(HANDLE pipe, std::string message, steady_clock::time_point deadline) {
  std::size_t sent = 0;
  // Writes may be partial; each one advances sent, and a failed or zero-length write ends the
  // hand-over.
  while (sent < message.size()) {
    auto n = transfer(pipe, false, message.data() + sent, message.size() - sent, deadline);
    if (!n || *n == 0) return make_error("the running instance did not take the hand-over");
    sent += *n;
  }
  char reply = 0;
  auto n = transfer(pipe, true, &reply, 1, deadline);
  // Success needs exactly one byte equal to ack_byte before the deadline.
  if (n && *n == 1 && reply == ack_byte) return {};
  return make_error("the running instance did not acknowledge the hand-over");
}

class SingleInstancePlugin final : public detail::GuardPlugin<Listener> {
 public:
  using GuardPlugin::GuardPlugin;

 private:
  Result<void> listen(const AppHandle& app) override {
    auto name = detail::pipe_name(app.identifier());
    if (!name) return name.error();

    // Two launches at the same moment: only one decides at a time, so exactly
    // one of them ends up listening. The lock goes when this function returns.
    std::wstring lock_name = L"Local\\" + name->substr(name->rfind(L'\\') + 1) + L".lock";
    // For \\.\pipe\app-<sid> the lock is Local\app-<sid>.lock, so, like the pipe, it is per
    // identifier and user.
    Handle lock(::CreateMutexW(nullptr, FALSE, lock_name.c_str()));
    if (!lock) return os::last_error("cannot create the lock");
    DWORD locked = ::WaitForSingleObject(lock.get(), INFINITE);
    // WAIT_ABANDONED also grants the lock: a holder that ended without releasing it, such as a
    // launch that handed over and called _Exit, leaves it abandoned.
    if (locked != WAIT_OBJECT_0 && locked != WAIT_ABANDONED)
      return os::last_error("cannot take the lock");
    struct Unlock {
      HANDLE mutex;
      ~Unlock() { ::ReleaseMutex(mutex); }
    } unlock{lock.get()};

    const auto deadline = steady_clock::now() + options_.handover_timeout;
    // Connects as a client until the deadline: no pipe means no running instance, a busy pipe
    // waits at most 100 ms per round for a free instance, and any other error fails.
    for (;;) {
      Handle client(::CreateFileW(name->c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
      if (client) {
        std::string message = detail::encode_message(os::own_command_line(), own_cwd());
        if (message.size() > 4 + detail::max_message_size)
          return make_error("the command line is too long to hand to the running instance");
        auto done = hand_over(client.get(), std::move(message), deadline);
        if (!done) return done.error();
        // Nothing else of this launch may run: no other plug-in, no window.
        std::fflush(nullptr);
        // _Exit ends the process at once without destructors or atexit handlers, so Unlock never
        // runs; the flush before it writes out buffered stdio output.
        std::_Exit(0);
      }
      DWORD error = ::GetLastError();
      if (error == ERROR_FILE_NOT_FOUND) break;
      if (error != ERROR_PIPE_BUSY || wait_ms(deadline) == 0)
        return os::last_error("cannot reach the running instance");
      ::WaitNamedPipeW(name->c_str(), std::min<DWORD>(wait_ms(deadline), 100));
    }

    // Reached only when no pipe of this name exists; with first set, creation fails if another
    // process made an instance meanwhile.
    auto first = create_instance(*name, true);
    if (!first) return first.error();
    listener_ = std::make_unique<Listener>(app, callback_, options_.read_timeout, *name,
                                           std::move(first.value()));
    return {};
  }
};

}  // namespace

namespace single_instance_detail {

std::unique_ptr<Plugin> make(SingleInstanceCallback callback, Options options) {
  return std::make_unique<SingleInstancePlugin>(callback, options);
}

Result<std::wstring> pipe_name(std::string_view identifier) {
  if (!valid_identifier(identifier))
    return make_error("the application identifier cannot name a pipe: '" + std::string(identifier) +
                      "'");
  auto user = token_user(::GetCurrentProcess());
  if (!user) return os::last_error("cannot read this process's user");
  LPWSTR text = nullptr;
  if (!::ConvertSidToStringSidW(sid_of(user), &text)) return os::last_error("cannot name the user");
  // For identifier "app" the name is \\.\pipe\app-<sid> with the SID in string form, so each user
  // of the same application gets a separate pipe.
  std::wstring name = L"\\\\.\\pipe\\" + os::to_wide(identifier) + L"-" + text;
  ::LocalFree(text);
  return name;
}

bool client_is_user(void* pipe) {
  ULONG pid = 0;
  // Any failure along the way, from the client's process id to either token, reads as a different
  // user.
  if (!::GetNamedPipeClientProcessId(pipe, &pid)) return false;
  Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return false;
  auto theirs = token_user(process.get());
  auto ours = token_user(::GetCurrentProcess());
  return theirs && ours && ::EqualSid(sid_of(theirs), sid_of(ours));
}

}  // namespace single_instance_detail

}  // namespace fw::plugins
