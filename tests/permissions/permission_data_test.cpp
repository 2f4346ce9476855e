/*
 * Checks the permission table returned by the configured permission_data() against fixed
 * expectations. It covers which manifests the table holds and in what order, how many commands,
 * permissions and default-set members each has, and the naming rule that ties every command to one
 * allow and one deny permission. Every test reads the same table through data(). Small helpers
 * gather a manifest's commands and its allow permissions as sets, so tests can compare them
 * regardless of order. A few tests pin particular default sets and the one scoped permission by
 * listing them outright.
 */
#include "permission_data.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using Members = std::vector<std::string>;

const fw::PermissionData& data() {
  // A function-local static is built on the first call only, and the language makes that
  // initialisation thread-safe. Every later call, from any test, returns the same object.
  static const fw::PermissionData d = kp::config::permission_data();
  return d;
}

// at() throws std::out_of_range for a key the table lacks. A misspelt key therefore ends the test
// with an exception instead of reading an empty manifest.
const fw::PermissionManifest& manifest(const std::string& key) { return data().manifests.at(key); }

// Lower case words of letters and digits joined by single underscores.
bool plain_command_name(const std::string& name) {
  // Rejects an empty name, a first character outside a to z, and a trailing underscore. Because
  // the first character must be a letter, an underscore can only appear from index 1 on, so name[i
  // - 1] below never reads before the string.
  if (name.empty() || name.front() < 'a' || name.front() > 'z' || name.back() == '_') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool word = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    // An underscore passes only when the previous character is not also an underscore. For
    // example, "emit_to" passes, while "emit__to", "Emit" and "emit-to" fail.
    if (!word && !(c == '_' && name[i - 1] != '_')) return false;
  }
  return true;
}

// Gives the spelling used inside permission identifiers. For example, "emit_to" becomes "emit-to",
// so the expected pair is "allow-emit-to" and "deny-emit-to".
std::string hyphenated(std::string command) {
  std::replace(command.begin(), command.end(), '_', '-');
  return command;
}

// The commands a manifest's permissions name, allowed or denied.
std::set<std::string> commands_of(const fw::PermissionManifest& m) {
  // A set, so a command that one permission allows and another denies is counted once. The
  // per-manifest command counts below depend on this.
  std::set<std::string> out;
  for (const auto& [id, p] : m.permissions) {
    out.insert(p.commands_allowed.begin(), p.commands_allowed.end());
    out.insert(p.commands_denied.begin(), p.commands_denied.end());
  }
  return out;
}

std::set<std::string> allow_permissions_of(const fw::PermissionManifest& m) {
  std::set<std::string> out;
  for (const auto& [id, p] : m.permissions) {
    // Only the identifier prefix is looked at; what the permission lists is ignored.
    if (id.starts_with("allow-")) out.insert(id);
  }
  return out;
}

TEST(PermissionData, HoldsTheTwelveManifestsInByteOrder) {
  std::vector<std::string> keys;
  for (const auto& [key, m] : data().manifests) keys.push_back(key);
  // The keys must come out in byte order. "core" sorts before "core:app" because it is a prefix of
  // it, and every "core:" key sorts before "opener".
  EXPECT_EQ(keys, (std::vector<std::string>{"core", "core:app", "core:event", "core:image",
                                            "core:menu", "core:path", "core:resources", "core:tray",
                                            "core:webview", "core:window", "opener", "updater"}));
}

TEST(PermissionData, CountsPerManifestAndInAll) {
  struct Row {
    const char* key;
    std::size_t commands, permissions, members;
  };
  // Permissions are twice the commands, one allow and one deny each. The exception is opener,
  // where 7 = 2 × 3 + 1 counts allow-default-urls, which names no command. "core" has no commands
  // of its own; its 9 members are other manifests' default sets.
  const Row rows[] = {
      {"core", 0, 0, 9},           {"core:app", 15, 30, 8},
      {"core:event", 4, 8, 4},     {"core:image", 5, 10, 5},
      {"core:menu", 22, 44, 22},   {"core:path", 8, 16, 8},
      {"core:resources", 1, 2, 1}, {"core:tray", 12, 24, 12},
      {"core:webview", 18, 36, 4}, {"core:window", 78, 156, 28},
      {"opener", 3, 7, 3},         {"updater", 4, 8, 4},
  };
  // Totals run over every manifest in the table, not just these rows. An extra manifest would
  // therefore move 170 = 0+15+4+5+22+8+1+12+18+78+3+4, or the 341 or 108 totals, even if every row
  // still matched.
  std::size_t commands = 0, permissions = 0, members = 0;
  for (const auto& [key, m] : data().manifests) {
    commands += commands_of(m).size();
    permissions += m.permissions.size();
    members += m.default_set ? m.default_set->members.size() : 0;
  }
  for (const Row& r : rows) {
    SCOPED_TRACE(r.key);
    const auto& m = manifest(r.key);
    EXPECT_EQ(commands_of(m).size(), r.commands);
    EXPECT_EQ(m.permissions.size(), r.permissions);
    // ASSERT leaves the test before the next line dereferences a missing default set.
    ASSERT_TRUE(m.default_set);
    EXPECT_EQ(m.default_set->members.size(), r.members);
  }
  EXPECT_EQ(commands, 170u);
  EXPECT_EQ(permissions, 341u);
  EXPECT_EQ(members, 108u);
}

// Every manifest's default set must be named "default" with an empty description. There must be no
// other permission sets and no global scope schema.
TEST(PermissionData, EachManifestHasOnlyAnEmptyDescribedDefaultSetAndNoSchema) {
  for (const auto& [key, m] : data().manifests) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(m.default_set);
    EXPECT_EQ(m.default_set->identifier, "default");
    EXPECT_EQ(m.default_set->description, "");
    EXPECT_TRUE(m.permission_sets.empty());
    EXPECT_FALSE(m.global_scope_schema);
  }
}

TEST(PermissionData, EveryCommandHasExactlyOneAllowAndOneDenyPermission) {
  for (const auto& [key, m] : data().manifests) {
    SCOPED_TRACE(key);
    // For each command, every permission of the same manifest is scanned. This catches a second
    // permission naming the command, not just a missing one.
    for (const std::string& command : commands_of(m)) {
      SCOPED_TRACE(command);
      EXPECT_TRUE(plain_command_name(command));
      std::vector<std::string> allowing, denying;
      for (const auto& [id, p] : m.permissions) {
        // std::count is used as a truth value: any nonzero count means the command is listed.
        if (std::count(p.commands_allowed.begin(), p.commands_allowed.end(), command))
          allowing.push_back(id);
        if (std::count(p.commands_denied.begin(), p.commands_denied.end(), command))
          denying.push_back(id);
      }
      // ASSERT, because allowing[0] and denying[0] are read below. Comparing against a one-element
      // vector also fails when two permissions allow the same command.
      ASSERT_EQ(allowing, Members{"allow-" + hyphenated(command)});
      ASSERT_EQ(denying, Members{"deny-" + hyphenated(command)});
      const auto& allow = m.permissions.at(allowing[0]);
      // The allow permission must list exactly this one command and deny nothing. The deny
      // permission mirrors it, so no permission covers two commands.
      EXPECT_EQ(allow.commands_allowed, Members{command});
      EXPECT_TRUE(allow.commands_denied.empty());
      const auto& deny = m.permissions.at(denying[0]);
      EXPECT_EQ(deny.commands_denied, Members{command});
      EXPECT_TRUE(deny.commands_allowed.empty());
    }
  }
}

TEST(PermissionData, PermissionsCarryNoDescriptionPlatformOrVersion) {
  for (const auto& [key, m] : data().manifests) {
    for (const auto& [id, p] : m.permissions) {
      SCOPED_TRACE(key + " " + id);
      // Each permission's own identifier must equal its key in the map.
      EXPECT_EQ(p.identifier, id);
      EXPECT_FALSE(p.description);
      EXPECT_FALSE(p.platforms);
      EXPECT_FALSE(p.version);
      EXPECT_FALSE(p.scope_denied);
      // This flag marks the single exception. Each of the two checks below needs the condition and
      // the flag to match, so any other scoped permission fails, and so does any other permission
      // naming no command.
      const bool default_urls = key == "opener" && id == "allow-default-urls";
      EXPECT_EQ(p.scope_allowed.has_value(), default_urls);
      EXPECT_EQ(p.commands_allowed.empty() && p.commands_denied.empty(), default_urls);
    }
  }
}

TEST(PermissionData, DefaultUrlsScopeListsFourUrlPatternsInOrder) {
  const auto& p = manifest("opener").permissions.at("allow-default-urls");
  ASSERT_TRUE(p.scope_allowed);
  const std::vector<std::string> expected = {"mailto:*", "tel:*", "http://*", "https://*"};
  ASSERT_EQ(p.scope_allowed->size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // scope_allowed holds JSON values. Each one must be an object whose only key is "url", in
    // exactly the listed order.
    const nlohmann::json& v = (*p.scope_allowed)[i];
    ASSERT_TRUE(v.is_object());
    EXPECT_EQ(v.size(), 1u);
    EXPECT_EQ(v, nlohmann::json({{"url", expected[i]}}));
  }
}

TEST(PermissionData, ListedDefaultSetsHoldTheirMembersInOrder) {
  // Members are compared as vectors, so order counts. The "core" set names other manifests'
  // default sets as "<manifest>:default", and the rest name allow permissions of their own
  // manifest. core:menu and core:tray are left out here; their membership is checked as a set by
  // the next test.
  const std::map<std::string, Members> listed = {
      {"core",
       {"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
        "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
        "core:tray:default"}},
      {"core:app",
       {"allow-version", "allow-name", "allow-runtime-version", "allow-identifier",
        "allow-bundle-type", "allow-register-listener", "allow-remove-listener",
        "allow-supports-multiple-windows"}},
      {"core:event", {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}},
      {"core:image",
       {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"}},
      {"core:path",
       {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join",
        "allow-dirname", "allow-extname", "allow-basename", "allow-is-absolute"}},
      {"core:resources", {"allow-close"}},
      {"core:webview",
       {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
        "allow-internal-toggle-devtools"}},
      {"core:window", {"allow-get-all-windows",    "allow-scale-factor",
                       "allow-inner-position",     "allow-outer-position",
                       "allow-inner-size",         "allow-outer-size",
                       "allow-is-fullscreen",      "allow-is-minimized",
                       "allow-is-maximized",       "allow-is-focused",
                       "allow-is-decorated",       "allow-is-resizable",
                       "allow-is-maximizable",     "allow-is-minimizable",
                       "allow-is-closable",        "allow-is-visible",
                       "allow-is-enabled",         "allow-title",
                       "allow-current-monitor",    "allow-primary-monitor",
                       "allow-monitor-from-point", "allow-available-monitors",
                       "allow-cursor-position",    "allow-theme",
                       "allow-is-always-on-top",   "allow-activity-name",
                       "allow-scene-identifier",   "allow-internal-toggle-maximize"}},
      {"opener", {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}},
      {"updater", {"allow-check", "allow-download", "allow-install", "allow-download-and-install"}},
  };
  for (const auto& [key, members] : listed) {
    SCOPED_TRACE(key);
    EXPECT_EQ(manifest(key).default_set->members, members);
  }
}

TEST(PermissionData, AllAllowDefaultSetsHoldEveryAllowPermissionOnce) {
  for (const char* key :
       {"core:event", "core:image", "core:menu", "core:path", "core:tray", "updater"}) {
    SCOPED_TRACE(key);
    const auto& m = manifest(key);
    const Members& members = m.default_set->members;
    // Comparing the set's size with the vector's catches duplicates. Comparing the set with every
    // allow permission catches both missing and extra members. For example, core:menu's 22 members
    // must be the 22 allow halves of its 44 permissions.
    const std::set<std::string> unique(members.begin(), members.end());
    EXPECT_EQ(unique.size(), members.size());
    EXPECT_EQ(unique, allow_permissions_of(m));
  }
}

TEST(PermissionData, NamedCommandsAreThoseOfTheirComponents) {
  // Exact command sets for these manifests. opener names open_path although its default set lists
  // no allow-open-path.
  const std::map<std::string, std::set<std::string>> named = {
      {"core:event", {"listen", "unlisten", "emit", "emit_to"}},
      {"core:image", {"new", "from_bytes", "from_path", "rgba", "size"}},
      {"core:path",
       {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
        "is_absolute"}},
      {"core:resources", {"close"}},
      {"opener", {"open_url", "open_path", "reveal_item_in_dir"}},
      {"updater", {"check", "download", "install", "download_and_install"}},
  };
  for (const auto& [key, commands] : named) {
    SCOPED_TRACE(key);
    EXPECT_EQ(commands_of(manifest(key)), commands);
  }
}

TEST(PermissionData, EveryDefaultSetMemberResolves) {
  for (const auto& [key, m] : data().manifests) {
    for (const std::string& member : m.default_set->members) {
      SCOPED_TRACE(key + " " + member);
      // rfind splits at the last colon, so a manifest key that itself contains colons stays whole.
      // For example, "core:path:default" gives target "core:path" and set name "default".
      const auto colon = member.rfind(':');
      if (colon == std::string::npos) {
        // A member without a colon must be a permission of the same manifest.
        EXPECT_TRUE(m.permissions.contains(member));
        continue;
      }
      const std::string target = member.substr(0, colon);
      // A set must not refer to its own manifest's default set.
      EXPECT_NE(target, key);
      ASSERT_TRUE(data().manifests.contains(target));
      const auto& other = data().manifests.at(target);
      ASSERT_TRUE(other.default_set);
      EXPECT_EQ(member.substr(colon + 1), other.default_set->identifier);
    }
  }
}

// The resolved table must grant nothing at all: no allowed or denied commands, no scopes, and no
// app manifest.
TEST(PermissionData, ResolvedTableGrantsNothing) {
  const auto& r = data().resolved;
  EXPECT_TRUE(r.allowed_commands.empty());
  EXPECT_TRUE(r.denied_commands.empty());
  EXPECT_TRUE(r.command_scopes.empty());
  EXPECT_TRUE(r.global_scopes.empty());
  EXPECT_FALSE(r.has_app_manifest);
}

}  // namespace
