// Permission data and the command authority: what a page may call.
//
// Manifests list what could be granted for each component's commands; the
// resolved table says what actually is. Only the resolved table decides a
// call: a permission that exists in a manifest but was never granted allows
// nothing.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/result.hpp"

namespace fw {

enum class TargetPlatform { Linux, Windows, MacOS, Android, IOS };

struct Permission {
  std::string identifier;
  std::vector<std::string> commands_allowed;
  std::vector<std::string> commands_denied;
  std::optional<std::string> description;
  std::optional<std::vector<nlohmann::json>> scope_allowed;
  std::optional<std::vector<nlohmann::json>> scope_denied;
  std::optional<std::vector<TargetPlatform>> platforms;
  std::optional<std::uint32_t> version;  // positive when present
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  // A permission identifier of the same manifest, or "<manifest key>:<set>".
  std::vector<std::string> members;
};

struct PermissionManifest {
  std::optional<PermissionSet> default_set;
  std::optional<nlohmann::json> global_scope_schema;
  std::map<std::string, Permission> permissions;  // keyed by identifier
  std::map<std::string, PermissionSet> permission_sets;
};

// Keyed by manifest key ("core", "core:window", "opener"), in byte order.
using ManifestMap = std::map<std::string, PermissionManifest>;

// A command of a component, as a page names it.
struct CommandKey {
  std::string manifest;
  std::string command;
  auto operator<=>(const CommandKey&) const = default;
};

// Lets the table be searched with views, without building strings per call.
struct CommandKeyLess {
  using is_transparent = void;
  struct View {
    std::string_view manifest, command;
  };
  static View view(const CommandKey& k) { return {k.manifest, k.command}; }
  static View view(const View& v) { return v; }
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    View x = view(a), y = view(b);
    if (auto c = x.manifest <=> y.manifest; c != 0) return c < 0;
    return x.command < y.command;
  }
};

// One grant of a command, from one capability.
struct CommandGrant {
  std::string capability;
  // Serialised origins of the pages the grant covers, compared byte for
  // byte. An empty list covers no page.
  std::vector<std::string> origins;
  std::optional<std::size_t> scope;  // key into ResolvedPermissions::command_scopes
};

struct ResolvedScope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

struct ResolvedPermissions {
  std::map<CommandKey, std::vector<CommandGrant>, CommandKeyLess> allowed_commands;
  std::map<CommandKey, std::vector<CommandGrant>, CommandKeyLess> denied_commands;
  std::map<std::size_t, ResolvedScope> command_scopes;
  std::map<std::string, ResolvedScope> global_scopes;  // by manifest key
  bool has_app_manifest = false;
};

struct PermissionData {
  ManifestMap manifests;
  ResolvedPermissions resolved;
};

class CommandAuthority {
 public:
  CommandAuthority(ManifestMap manifests, ResolvedPermissions resolved);

  // Decides one command call from a page. `manifest` is the component's
  // manifest key, `origin` the calling page's serialised origin. A call
  // passes only when a grant covers the origin and no deny does.
  Result<void> authorize(std::string_view manifest, std::string_view command,
                         std::string_view origin) const;

  const ManifestMap& manifests() const { return manifests_; }
  const ResolvedPermissions& resolved() const { return resolved_; }

 private:
  ManifestMap manifests_;
  ResolvedPermissions resolved_;
};

}  // namespace fw
