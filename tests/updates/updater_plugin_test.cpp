#include "framework/plugins/updater_plugin.hpp"

#include <gtest/gtest.h>

namespace {

fw::AppHandle new_app() {
  return fw::AppHandle(std::make_shared<fw::AppCore>("com.ketra.ketra-palvo"));
}

TEST(UpdaterPlugin, ConfiguredEmptySettingsFailEveryCheckAndDownload) {
  auto plugin = fw::plugins::updater_plugin();
  EXPECT_EQ(plugin->name(), "updater");
  auto app = new_app();
  const auto settings = nlohmann::ordered_json::parse(R"({"endpoints":[],"pubkey":""})");
  auto initialized = plugin->initialize(app, &settings);
  ASSERT_TRUE(initialized) << initialized.error().message;

  auto updater = app.updater();
  ASSERT_TRUE(updater);
  EXPECT_FALSE(updater->check());
  fw::UpdateRecord record{"9.9.9", "https://updates.example.test/p.pkg", "sig", {}};
  EXPECT_FALSE(updater->download(record, nullptr, nullptr));
}

TEST(UpdaterPlugin, SettingsAreReadAsGiven) {
  const auto settings = nlohmann::ordered_json::parse(
      R"({"pubkey":"key","endpoints":["https://a.test/latest","https://b.test/latest"],"x":1})");
  auto parsed = fw::plugins::parse_updater_settings(&settings);
  ASSERT_TRUE(parsed) << parsed.error().message;
  EXPECT_EQ(parsed->endpoints,
            (std::vector<std::string>{"https://a.test/latest", "https://b.test/latest"}));
  EXPECT_EQ(parsed->pubkey, "key");

  auto absent = fw::plugins::parse_updater_settings(nullptr);
  ASSERT_TRUE(absent);
  EXPECT_TRUE(absent->endpoints.empty());
  EXPECT_TRUE(absent->pubkey.empty());
}

TEST(UpdaterPlugin, InvalidSettingsFailInitialization) {
  const char* invalid[] = {
      "[]",
      "null",
      R"("updater")",
      R"({"endpoints":"https://a.test","pubkey":""})",
      R"({"endpoints":[1],"pubkey":""})",
      R"({"endpoints":["https://a.test",null],"pubkey":""})",
      R"({"endpoints":{},"pubkey":""})",
      R"({"endpoints":[],"pubkey":5})",
      R"({"endpoints":[],"pubkey":null})",
  };
  for (const char* text : invalid) {
    SCOPED_TRACE(text);
    auto app = new_app();
    const auto settings = nlohmann::ordered_json::parse(text);
    EXPECT_FALSE(fw::plugins::updater_plugin()->initialize(app, &settings));
    EXPECT_EQ(app.updater(), nullptr);
  }
}

TEST(UpdaterPlugin, SecondRegistrationFails) {
  auto app = new_app();
  ASSERT_TRUE(fw::plugins::updater_plugin()->initialize(app, nullptr));
  auto first = app.updater();
  EXPECT_FALSE(fw::plugins::updater_plugin()->initialize(app, nullptr));
  EXPECT_EQ(app.updater(), first);
}

}  // namespace
