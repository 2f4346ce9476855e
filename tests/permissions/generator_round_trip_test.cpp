// The generated C++ must rebuild exactly what the sources say, whatever the
// values: escapes, non-ASCII text and nested JSON included.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "permission_data.hpp"

namespace {

// KP_FIXTURE_DIR is a build-time path. With exceptions off, a parse failure yields a discarded
// value, which is not an object and so fails the is_object check below.
nlohmann::json read_fixture(const std::string& name) {
  std::ifstream in(std::string(KP_FIXTURE_DIR) + "/" + name);
  return nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
}

// Permission identifiers use hyphens where command names use underscores, so "open_url" becomes
// "allow-open-url".
std::string hyphenated(std::string s) {
  for (char& c : s) {
    if (c == '_') c = '-';
  }
  return s;
}

TEST(PermissionGenerator, RebuildsTheSourcesExactly) {
  const fw::PermissionData data = kp::config::permission_data();
  ASSERT_EQ(data.manifests.size(), 2u);
  for (const char* file : {"alpha.json", "beta.json"}) {
    SCOPED_TRACE(file);
    const nlohmann::json src = read_fixture(file);
    ASSERT_TRUE(src.is_object());
    const std::string key = src.at("manifest");
    ASSERT_TRUE(data.manifests.contains(key));
    const fw::PermissionManifest& m = data.manifests.at(key);

    // Each manifest's default set is named "default", has an empty description, and lists the
    // fixture's default_set members.
    ASSERT_TRUE(m.default_set);
    EXPECT_EQ(m.default_set->identifier, "default");
    EXPECT_EQ(m.default_set->description, "");
    EXPECT_EQ(m.default_set->members, src.at("default_set").get<std::vector<std::string>>());
    EXPECT_TRUE(m.permission_sets.empty());
    EXPECT_FALSE(m.global_scope_schema);

    std::size_t expected = 0;
    // Each command must produce an allow- and a deny- permission naming only that command and no
    // scope; that is two permissions per command.
    for (const std::string command : src.at("commands")) {
      const fw::Permission& allow = m.permissions.at("allow-" + hyphenated(command));
      EXPECT_EQ(allow.commands_allowed, std::vector<std::string>{command});
      EXPECT_TRUE(allow.commands_denied.empty());
      EXPECT_FALSE(allow.scope_allowed);
      const fw::Permission& deny = m.permissions.at("deny-" + hyphenated(command));
      EXPECT_EQ(deny.commands_denied, std::vector<std::string>{command});
      EXPECT_TRUE(deny.commands_allowed.empty());
      EXPECT_FALSE(deny.scope_denied);
      expected += 2;
    }
    // Extra permissions carry no commands and no description. A scope must exist exactly when the
    // fixture has that field, and must equal it.
    for (const nlohmann::json& extra : src.value("permissions", nlohmann::json::array())) {
      const std::string id = extra.at("identifier");
      SCOPED_TRACE(id);
      const fw::Permission& p = m.permissions.at(id);
      EXPECT_EQ(p.identifier, id);
      EXPECT_TRUE(p.commands_allowed.empty());
      EXPECT_TRUE(p.commands_denied.empty());
      EXPECT_FALSE(p.description);
      // Pairs each fixture key with a pointer to its optional, so both scope fields go through the
      // same check.
      for (auto [field, scope] :
           {std::pair{"scope_allow", &p.scope_allowed}, std::pair{"scope_deny", &p.scope_denied}}) {
        ASSERT_EQ(scope->has_value(), extra.contains(field)) << field;
        if (extra.contains(field)) {
          EXPECT_EQ(nlohmann::json(**scope), extra.at(field)) << field;
        }
      }
      ++expected;
    }
    // Matching the total shows that no permission beyond those checked was generated.
    EXPECT_EQ(m.permissions.size(), expected);
  }
}

TEST(PermissionGenerator, KeepsNonAsciiTextAsUtf8Bytes) {
  const fw::PermissionData data = kp::config::permission_data();
  const auto& scope = data.manifests.at("alpha").permissions.at("allow-odd-values").scope_allowed;
  ASSERT_TRUE(scope);
  EXPECT_EQ((*scope)[0].at("text").get<std::string>(),
            "q\"uote \\back ?\?= tab\t \xC3\xA9 \xE2\x80\xA6 \x01 end");
}

}  // namespace
