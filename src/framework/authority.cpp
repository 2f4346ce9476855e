/*
 * Decides whether an origin may call a command of a manifest, using the resolved permission
 * tables: some allow grant for the pair must list the origin, and no deny grant may list it.
 */
#include "framework/authority.hpp"

#include <algorithm>
#include <utility>

namespace fw {

namespace {

// An opaque origin is unlike every other, itself included, so no grant can
// name one.
bool covers(const CommandGrant& grant, std::string_view origin) {
  // Origins match grants only by exact string equality.
  if (origin.empty() || origin == "null") return false;
  return std::find(grant.origins.begin(), grant.origins.end(), origin) != grant.origins.end();
}

bool any_covers(const std::map<CommandKey, std::vector<CommandGrant>, CommandKeyLess>& table,
                const CommandKeyLess::View& key, std::string_view origin) {
  auto it = table.find(key);
  if (it == table.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(),
                     [&](const CommandGrant& g) { return covers(g, origin); });
}

}  // namespace

CommandAuthority::CommandAuthority(ManifestMap manifests, ResolvedPermissions resolved)
    : manifests_(std::move(manifests)), resolved_(std::move(resolved)) {}

Result<void> CommandAuthority::authorize(std::string_view manifest, std::string_view command,
                                         std::string_view origin) const {
  const CommandKeyLess::View key{manifest, command};
  // A deny grant wins over any allow grant for the same origin.
  if (any_covers(resolved_.allowed_commands, key, origin) &&
      !any_covers(resolved_.denied_commands, key, origin)) {
    return {};
  }
  std::string message = "command ";
  // For manifest fs and command read, the text is "command fs|read not allowed".
  message.append(manifest).append("|").append(command).append(" not allowed");
  return make_error(std::move(message));
}

}  // namespace fw
