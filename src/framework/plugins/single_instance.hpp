// Single-instance guard: a later launch hands its command line and working
// folder to the running instance and ends; the running one gets a callback.
#pragma once

#ifndef _WIN32
#include <sys/types.h>
#endif

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"
#include "framework/result.hpp"

namespace fw::plugins {

// A plain function: the guard keeps it for the life of the process, so it must
// capture nothing. Called on the main thread, once for each later launch.
using SingleInstanceCallback = void (*)(const AppHandle& app, std::vector<std::string> args,
                                        std::string cwd);

// In a later launch, initialize() hands over and ends the process with code 0
// (it does not return); in the first instance it starts listening on the
// application's event loop. It fails, rather than run unguarded, when it can
// do neither.
std::unique_ptr<Plugin> single_instance_plugin(SingleInstanceCallback callback);

namespace single_instance_detail {

struct Options {
  // How long the running instance waits for a connected peer's whole message.
  std::chrono::milliseconds read_timeout{5000};
  // How long a later launch waits for the running instance to take its message.
  std::chrono::milliseconds handover_timeout{10000};
};

std::unique_ptr<Plugin> make(SingleInstanceCallback callback, Options options);

#ifdef _WIN32
// The pipe's name: the identifier and the user's SID, so that launches of
// other users on the same machine never meet ours.
Result<std::wstring> pipe_name(std::string_view identifier);

// Whether the process at the client end of a connected pipe runs as the same
// user as this process (its token's user SID against ours).
bool client_is_user(void* pipe);
#else
// The folder that holds the socket and lock file, the first of these that is
// this user's alone and short enough to name the socket in: $XDG_RUNTIME_DIR;
// else a private <cache home>/<identifier>-runtime, else a private
// <data home>/<identifier>-runtime beside the data folder, either created on
// demand. An error naming each place and why it was refused when none is: the
// guard then fails to initialise and the program does not start.
Result<std::filesystem::path> guard_folder(std::string_view identifier);

// The folders of that list that exist already and are this user's alone, in
// the same order: where a first instance started under another environment
// (before its runtime folder was made, say) may listen. Creates nothing.
std::vector<std::filesystem::path> existing_guard_folders(std::string_view identifier);

// Whether the peer of a connected Unix socket runs as `own_uid`.
bool peer_is_user(int fd, uid_t own_uid);
#endif

// The hand-over message, framed: 4-byte big-endian length, then JSON.
inline constexpr std::size_t max_message_size = 1 << 20;
std::string encode_message(const std::vector<std::string>& args, const std::string& cwd);

enum class MessageProgress { Partial, Complete, Invalid };
// Where the bytes received so far stand: too long or longer than their
// length says is Invalid.
MessageProgress message_progress(std::string_view received);

struct Handover {
  std::vector<std::string> args;
  std::string cwd;
};
// The JSON body (without the length); an error when it is not a well-formed hand-over.
Result<Handover> decode_message(std::string_view body);

}  // namespace single_instance_detail

}  // namespace fw::plugins
