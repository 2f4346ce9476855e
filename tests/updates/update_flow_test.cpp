#include "updates/update_flow.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "framework/plugins/updater_plugin.hpp"
#include "temp_tree.hpp"
#include "updates/signed_update_flow.hpp"

namespace fs = std::filesystem;
using updates::UpdateOutcome;
using updates_test::TempDir;
using Kind = UpdateOutcome::Kind;

namespace {

constexpr const char* text1 = "Unsigned preview: signed updates are not configured yet.";
constexpr const char* text2 = "Could not check for updates. Your installed version is unchanged.";
constexpr const char* text3 = "Your Palvo is up to date.";
constexpr const char* text4 = "Update package must use HTTPS";
constexpr const char* text5_123 = "Palvo 1.2.3 is available. Choose installation at next start.";
constexpr const char* text6 =
    "Download or signature verification failed. Your installed version is unchanged.";
constexpr const char* text7 = "Could not locate your data";
constexpr const char* text8 = "Could not back up your data. Update not installed.";
constexpr const char* text9 = "Installation failed. Your data backup is retained.";

const std::vector<std::uint8_t> package_bytes = {0x50, 0x4b, 0x03, 0x04, 0x00, 0xff};

// Answers as told and records what the flow asked of it.
class FakeUpdater : public fw::Updater {
 public:
  enum class Check { Fails, NoRelease, Offers };
  Check check_answer = Check::Offers;
  fw::UpdateRecord offered{"1.2.3", "https://updates.example.test/palvo-1.2.3.pkg", "sig", {}};
  bool download_ok = true;
  bool install_ok = true;

  int checks = 0, downloads = 0, installs = 0;
  std::optional<fw::UpdateRecord> installed_record;
  std::vector<std::uint8_t> installed_package;

  fw::Result<std::optional<fw::UpdateRecord>> check() override {
    ++checks;
    if (check_answer == Check::Fails) return fw::make_error("endpoint unreachable");
    if (check_answer == Check::NoRelease) return std::optional<fw::UpdateRecord>();
    return std::optional<fw::UpdateRecord>(offered);
  }
  fw::Result<std::vector<std::uint8_t>> download(const fw::UpdateRecord& record,
                                                 fw::DownloadProgress on_chunk,
                                                 fw::DownloadFinished on_finish) override {
    ++downloads;
    EXPECT_EQ(record.download_url, offered.download_url);
    // The flow's callbacks must be callable and do nothing.
    if (on_chunk) on_chunk(package_bytes.size(), package_bytes.size());
    if (on_finish) on_finish();
    if (!download_ok) return fw::make_error("signature does not match the public key");
    return package_bytes;
  }
  fw::Result<void> install(const fw::UpdateRecord& record,
                           std::vector<std::uint8_t> package) override {
    ++installs;
    installed_record = record;
    installed_package = std::move(package);
    if (!install_ok) return fw::make_error("installer failed");
    return {};
  }
};

struct RestartRequested {};

std::vector<std::string> backup_names(const fs::path& data_dir) {
  std::vector<std::string> names;
  if (!fs::exists(data_dir / "update-backups")) return names;
  for (const auto& [name, kind] : updates_test::listing(data_dir / "update-backups"))
    names.push_back(name);
  return names;
}

TEST(UpdateFlow, SwitchOffAnswersUnsignedPreviewAndTouchesNothing) {
  static_assert(!updates::signed_updates_configured);
  TempDir home;
  ASSERT_EQ(::setenv("XDG_DATA_HOME", home.path().c_str(), 1), 0);
  auto core = std::make_shared<fw::AppCore>("com.ketra.ketra-palvo");
  int restarts = 0;
  core->restart = [&] { ++restarts; };
  fw::AppHandle app(core);
  auto fake = std::make_shared<FakeUpdater>();
  ASSERT_TRUE(app.manage(fw::UpdaterComponent{fake}));

  for (bool install_now : {false, true}) {
    SCOPED_TRACE(install_now);
    const UpdateOutcome outcome = updates::run_update(app, install_now);
    EXPECT_EQ(outcome.kind, Kind::Information);
    EXPECT_EQ(outcome.text, text1);
  }
  EXPECT_EQ(fake->checks + fake->downloads + fake->installs, 0);
  EXPECT_EQ(restarts, 0);
  EXPECT_TRUE(fs::is_empty(home.path()));
  ::unsetenv("XDG_DATA_HOME");
}

TEST(UpdateFlow, UpdateAvailableMessageKeepsTheVersionAsGiven) {
  EXPECT_EQ(updates::update_available_message("1.2.3"), text5_123);
  EXPECT_EQ(updates::update_available_message(""),
            "Palvo  is available. Choose installation at next start.");
  EXPECT_EQ(updates::update_available_message(" 2.0.0-rc.1+\"x\" "),
            "Palvo  2.0.0-rc.1+\"x\"  is available. Choose installation at next start.");
}

struct FlowCase {
  const char* name;
  FakeUpdater::Check check = FakeUpdater::Check::Offers;
  const char* download_url = "https://updates.example.test/palvo-1.2.3.pkg";
  bool install_now = true;
  bool download_ok = true;
  bool data_dir_ok = true;
  bool linked_data = false;  // a link in the data folder makes the backup fail
  bool install_ok = true;
  bool updater_missing = false;

  Kind kind = Kind::Failure;
  const char* text = nullptr;  // null: the run restarts instead of answering
  int downloads = 0;
  int installs = 0;
  const char* backups = "none";  // "none", "complete" or "partial"
};

const FlowCase flow_cases[] = {
    {.name = "no updater component", .updater_missing = true, .text = text2},
    {.name = "check fails", .check = FakeUpdater::Check::Fails, .text = text2},
    {.name = "check fails, check only",
     .check = FakeUpdater::Check::Fails,
     .install_now = false,
     .text = text2},
    {.name = "no release",
     .check = FakeUpdater::Check::NoRelease,
     .kind = Kind::Information,
     .text = text3},
    {.name = "http package, check only: text 4 before text 5",
     .download_url = "http://updates.example.test/palvo-1.2.3.pkg",
     .install_now = false,
     .text = text4},
    {.name = "http package, install now",
     .download_url = "http://updates.example.test/palvo-1.2.3.pkg",
     .text = text4},
    {.name = "address that does not parse", .download_url = "updates/palvo.pkg", .text = text4},
    {.name = "https lookalike scheme",
     .download_url = "https+x://updates.example.test/palvo.pkg",
     .install_now = false,
     .text = text4},
    {.name = "release offered, check only",
     .install_now = false,
     .kind = Kind::Information,
     .text = text5_123},
    {.name = "upper-case HTTPS counts as https",
     .download_url = "HTTPS://updates.example.test/palvo-1.2.3.pkg",
     .install_now = false,
     .kind = Kind::Information,
     .text = text5_123},
    {.name = "signature does not verify: no backup",
     .download_ok = false,
     .text = text6,
     .downloads = 1},
    {.name = "data folder not found", .data_dir_ok = false, .text = text7, .downloads = 1},
    {.name = "backup fails: installer not started",
     .linked_data = true,
     .text = text8,
     .downloads = 1,
     .backups = "partial"},
    {.name = "install fails: backup kept",
     .install_ok = false,
     .text = text9,
     .downloads = 1,
     .installs = 1,
     .backups = "complete"},
    {.name = "installed: restart", .downloads = 1, .installs = 1, .backups = "complete"},
};

TEST(UpdateFlow, DesignedFlowOutcomes) {
  for (const auto& c : flow_cases) {
    SCOPED_TRACE(c.name);
    TempDir temp;
    const fs::path data_dir = temp.path() / "com.ketra.ketra-palvo";
    updates_test::write_file(data_dir / "palvo.db", "records");
    if (c.linked_data) fs::create_symlink(temp.path(), data_dir / "linked");

    auto fake = std::make_shared<FakeUpdater>();
    fake->check_answer = c.check;
    fake->offered.download_url = c.download_url;
    fake->download_ok = c.download_ok;
    fake->install_ok = c.install_ok;
    int restarts = 0;
    updates::UpdatePlatform platform{
        .updater = c.updater_missing ? nullptr : fake,
        .app_data_dir = [&]() -> fw::Result<fs::path> {
          if (!c.data_dir_ok) return fw::make_error("no home folder");
          return data_dir;
        },
        .restart =
            [&] {
              ++restarts;
              throw RestartRequested{};
            },
    };

    std::optional<UpdateOutcome> outcome;
    try {
      outcome = updates::run_signed_update_flow(platform, c.install_now);
    } catch (const RestartRequested&) {
    }

    if (c.text) {
      ASSERT_TRUE(outcome);
      EXPECT_EQ(outcome->kind, c.kind);
      EXPECT_EQ(outcome->text, c.text);
      EXPECT_EQ(restarts, 0);
    } else {
      EXPECT_FALSE(outcome);
      EXPECT_EQ(restarts, 1);
    }
    EXPECT_EQ(fake->checks, c.updater_missing ? 0 : 1);
    EXPECT_EQ(fake->downloads, c.downloads);
    EXPECT_EQ(fake->installs, c.installs);
    if (c.installs) {
      // The installer gets the record the check offered and the downloaded bytes.
      ASSERT_TRUE(fake->installed_record);
      EXPECT_EQ(fake->installed_record->version, "1.2.3");
      EXPECT_EQ(fake->installed_package, package_bytes);
    }

    const auto names = backup_names(data_dir);
    const std::string backups = c.backups;
    if (backups == "none") {
      EXPECT_FALSE(fs::exists(data_dir / "update-backups"));
    } else {
      ASSERT_EQ(names.size(), 1u);
      EXPECT_EQ(names[0].starts_with(".partial-"), backups == "partial") << names[0];
      if (backups == "complete") {
        EXPECT_EQ(updates_test::read_file(data_dir / "update-backups" / names[0] / "palvo.db"),
                  "records");
      }
    }
    EXPECT_EQ(updates_test::read_file(data_dir / "palvo.db"), "records");
  }
}

// The flow reaches the updater, the data folder and restart through the handle.
TEST(UpdateFlow, PlatformFromTheApplicationHandle) {
  TempDir home;
  ASSERT_EQ(::setenv("XDG_DATA_HOME", home.path().c_str(), 1), 0);
  auto core = std::make_shared<fw::AppCore>("com.ketra.ketra-palvo");
  core->restart = [] { throw RestartRequested{}; };
  fw::AppHandle app(core);
  auto fake = std::make_shared<FakeUpdater>();
  ASSERT_TRUE(app.manage(fw::UpdaterComponent{fake}));

  EXPECT_THROW(updates::run_signed_update_flow(updates::update_platform(app), true),
               RestartRequested);
  EXPECT_EQ(fake->installs, 1);
  EXPECT_EQ(backup_names(home.path() / "com.ketra.ketra-palvo").size(), 1u);
  ::unsetenv("XDG_DATA_HOME");
}

// With the configured settings (no endpoint, no key) the real component can
// only fail its check.
TEST(UpdateFlow, ConfiguredComponentAnswersCouldNotCheck) {
  fw::AppHandle app(std::make_shared<fw::AppCore>("com.ketra.ketra-palvo"));
  const auto settings = nlohmann::ordered_json::parse(R"({"endpoints":[],"pubkey":""})");
  ASSERT_TRUE(fw::plugins::updater_plugin()->initialize(app, &settings));
  for (bool install_now : {false, true}) {
    const auto outcome =
        updates::run_signed_update_flow(updates::update_platform(app), install_now);
    EXPECT_EQ(outcome.kind, Kind::Failure);
    EXPECT_EQ(outcome.text, text2);
  }
}

}  // namespace
