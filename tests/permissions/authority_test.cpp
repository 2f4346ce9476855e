#include "framework/authority.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "permission_data.hpp"

namespace {

fw::CommandAuthority shipped_authority() {
  fw::PermissionData data = kp::config::permission_data();
  return fw::CommandAuthority(std::move(data.manifests), std::move(data.resolved));
}

std::string refusal(const std::string& manifest, const std::string& command) {
  return "command " + manifest + "|" + command + " not allowed";
}

// Pages that may call: the embedded start page, a backend page, an outside
// page loaded by mistake, and an opaque origin.
const std::vector<std::string> origins = {"app://localhost", "http://127.0.0.1:8765",
                                          "https://example.com", "null", ""};

TEST(CommandAuthority, ShippedDataRefusesEveryCommandOfEveryManifest) {
  const fw::CommandAuthority authority = shipped_authority();
  ASSERT_EQ(authority.manifests().size(), 12u);
  std::size_t checked = 0;
  for (const auto& [key, m] : authority.manifests()) {
    for (const auto& [id, p] : m.permissions) {
      for (const std::string& command : p.commands_allowed) {
        ++checked;
        for (const std::string& origin : origins) {
          SCOPED_TRACE(key + "|" + command + " from " + origin);
          const fw::Result<void> r = authority.authorize(key, command, origin);
          ASSERT_FALSE(r.ok());
          EXPECT_EQ(r.error().message, refusal(key, command));
        }
      }
    }
  }
  // One allow permission per command.
  EXPECT_EQ(checked, 170u);
}

TEST(CommandAuthority, OpenUrlIsRefusedEvenForAnAddressTheDefaultScopeCovers) {
  const fw::CommandAuthority authority = shipped_authority();
  // The permission whose scope would cover https addresses exists ...
  const auto& opener = authority.manifests().at("opener");
  const auto& scope = opener.permissions.at("allow-default-urls").scope_allowed;
  ASSERT_TRUE(scope);
  EXPECT_NE(std::find(scope->begin(), scope->end(), nlohmann::json({{"url", "https://*"}})),
            scope->end());
  // ... but nothing grants it, so the call never gets as far as the address.
  for (const char* origin : {"https://example.com", "app://localhost"}) {
    const fw::Result<void> r = authority.authorize("opener", "open_url", origin);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "command opener|open_url not allowed");
  }
}

// A table that grants one command must let exactly that call through; this
// is what makes the refusals above mean something.
class GrantingTable : public ::testing::Test {
 protected:
  static constexpr const char* backend_page_origin = "http://127.0.0.1:8765";

  static fw::CommandAuthority make(bool deny_from_backend) {
    fw::PermissionData data = kp::config::permission_data();
    fw::ResolvedPermissions& r = data.resolved;
    r.allowed_commands[{"core:window", "title"}].push_back(
        {"main-capability", {backend_page_origin, "null"}, std::nullopt});
    r.allowed_commands[{"updater", "check"}].push_back({"no-pages", {}, std::nullopt});
    r.allowed_commands[{"opener", "open_url"}].push_back(
        {"main-capability", {backend_page_origin}, std::nullopt});
    r.denied_commands[{"opener", "open_url"}].push_back(
        {"lockdown",
         {deny_from_backend ? backend_page_origin : "https://example.com"},
         std::nullopt});
    return fw::CommandAuthority(std::move(data.manifests), std::move(data.resolved));
  }
};

TEST_F(GrantingTable, AllowsOnlyTheGrantedCommandFromTheGrantedOrigin) {
  const fw::CommandAuthority authority = make(/*deny_from_backend=*/true);
  EXPECT_TRUE(authority.authorize("core:window", "title", backend_page_origin).ok());

  struct Case {
    const char* manifest;
    const char* command;
    const char* origin;
  };
  const Case refused[] = {
      {"core:window", "title", "http://127.0.0.1:8766"},   // another origin
      {"core:window", "title", "http://127.0.0.1:8765/"},  // not the same text
      {"core:window", "title", "null"},                    // opaque, though the grant lists it
      {"core:window", "title", ""},
      {"core:window", "set_title", backend_page_origin},  // a neighbouring command
      {"core:webview", "title", backend_page_origin},     // the same name elsewhere
      {"core", "title", backend_page_origin},
      {"updater", "check", backend_page_origin},    // granted to no page
      {"opener", "open_url", backend_page_origin},  // denied wins over allowed
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(std::string(c.manifest) + "|" + c.command + " from " + c.origin);
    const fw::Result<void> r = authority.authorize(c.manifest, c.command, c.origin);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, refusal(c.manifest, c.command));
  }

  // Apart from the one grant, every command of every manifest stays refused.
  for (const auto& [key, m] : authority.manifests()) {
    for (const auto& [id, p] : m.permissions) {
      for (const std::string& command : p.commands_allowed) {
        const bool granted = key == "core:window" && command == "title";
        EXPECT_EQ(authority.authorize(key, command, backend_page_origin).ok(), granted)
            << key << "|" << command;
      }
    }
  }
}

TEST_F(GrantingTable, DenyCoversOnlyItsOwnOrigins) {
  const fw::CommandAuthority authority = make(/*deny_from_backend=*/false);
  EXPECT_TRUE(authority.authorize("opener", "open_url", backend_page_origin).ok());
  EXPECT_FALSE(authority.authorize("opener", "open_url", "https://example.com").ok());
}

}  // namespace
