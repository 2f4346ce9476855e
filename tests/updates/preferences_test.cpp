#include "updates/preferences.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "temp_tree.hpp"

namespace fs = std::filesystem;
using updates_test::TempDir;

namespace {

struct PreferencesCase {
  const char* name;
  std::optional<std::string> file;  // absent: no file
  bool install_now;
  const char* reads_as;  // the JSON value read_preferences yields
};

const PreferencesCase preference_cases[] = {
    {"no file", std::nullopt, false, "{}"},
    {"empty object", "{}", false, "{}"},
    {"automatic updates on", R"({"automatic_updates": true})", true,
     R"({"automatic_updates":true})"},
    {"automatic updates on wins over next start off",
     R"({"automatic_updates": true, "install_next_start": false})", true, nullptr},
    {"automatic updates on, next start not a boolean",
     R"({"automatic_updates": true, "install_next_start": "soon"})", true, nullptr},
    {"automatic updates off", R"({"automatic_updates": false})", false, nullptr},
    {"automatic updates 1", R"({"automatic_updates": 1})", false, nullptr},
    {"automatic updates \"true\"", R"({"automatic_updates": "true"})", false, nullptr},
    {"automatic updates an object", R"({"automatic_updates": {"on": true}})", false, nullptr},
    {"automatic updates null", R"({"automatic_updates": null})", false, nullptr},
    {"next start on", R"({"install_next_start": true})", true, nullptr},
    {"automatic off, next start on", R"({"automatic_updates": false, "install_next_start": true})",
     true, nullptr},
    {"automatic 1, next start on", R"({"automatic_updates": 1, "install_next_start": true})", true,
     nullptr},
    {"next start 1", R"({"install_next_start": 1})", false, nullptr},
    {"next start \"true\"", R"({"install_next_start": "true"})", false, nullptr},
    {"other letter case", R"({"Automatic_Updates": true, "Install_Next_Start": true})", false,
     nullptr},
    {"upper case", R"({"AUTOMATIC_UPDATES": true})", false, nullptr},
    {"key with trailing space", R"({"automatic_updates ": true})", false, nullptr},
    {"nested object", R"({"settings": {"automatic_updates": true}})", false, nullptr},
    {"array holding the object", R"([{"automatic_updates": true}])", false,
     R"([{"automatic_updates":true}])"},
    {"bare true", "true", false, "true"},
    {"bare string", R"("automatic_updates")", false, R"("automatic_updates")"},
    {"null", "null", false, "null"},
    {"JSON whitespace around the value", " \t\r\n{\"automatic_updates\": true}\r\n\t ", true,
     nullptr},
    {"byte-order mark", "\xEF\xBB\xBF{\"automatic_updates\": true}", false, "{}"},
    {"byte-order mark after a space", " \xEF\xBB\xBF{\"automatic_updates\": true}", false, "{}"},
    {"text after the value", "{\"automatic_updates\": true} x", false, "{}"},
    {"second value after the first", "{\"automatic_updates\": true}{}", false, "{}"},
    {"NUL after the value", std::string("{\"automatic_updates\": true}\0", 28), false, "{}"},
    {"NUL and text after the value", std::string("{\"automatic_updates\": true}\0 x", 30), false,
     "{}"},
    {"form feed before the value", "\f{\"automatic_updates\": true}", false, "{}"},
    {"vertical tab after the value", "{\"automatic_updates\": true}\v", false, "{}"},
    {"no-break space before the value", "\xC2\xA0{\"automatic_updates\": true}", false, "{}"},
    {"comment before the value", "// prefs\n{\"automatic_updates\": true}", false, "{}"},
    {"trailing comma", "{\"automatic_updates\": true,}", false, "{}"},
    {"truncated", "{\"automatic_updates\": tr", false, "{}"},
    {"invalid UTF-8 in a string", "{\"automatic_updates\": true, \"n\": \"\xFF\"}", false, "{}"},
    {"empty file", "", false, "{}"},
    {"only whitespace", " \n", false, "{}"},
};

TEST(Preferences, FilesAndTheirInstallNow) {
  for (const auto& c : preference_cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path file = dir.path() / "desktop-preferences.json";
    if (c.file) updates_test::write_file(file, *c.file);
    const auto before = updates_test::picture(dir.path());

    const nlohmann::json preferences = updates::read_preferences(dir.path());
    EXPECT_EQ(updates::install_now_from(preferences), c.install_now);
    if (c.reads_as) {
      EXPECT_EQ(preferences, nlohmann::json::parse(c.reads_as));
    } else {
      EXPECT_TRUE(preferences.is_object());
    }

    // Only read: the file is neither created nor changed.
    EXPECT_EQ(updates_test::picture(dir.path()), before);
  }
}

TEST(Preferences, UnreadableFileReadsAsEmptyObject) {
  TempDir dir;
  // A folder under the file's name opens but cannot be read.
  fs::create_directories(dir.path() / "desktop-preferences.json" / "inner");
  EXPECT_EQ(updates::read_preferences(dir.path()), nlohmann::json::object());
  // A data folder that does not exist.
  EXPECT_EQ(updates::read_preferences(dir.path() / "missing"), nlohmann::json::object());
}

TEST(Preferences, StartupStatusIsTheUnsignedPreviewTextWhateverTheFile) {
  fw::AppHandle app(std::make_shared<fw::AppCore>("com.ketra.ketra-palvo"));
  for (const auto& c : preference_cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.file) updates_test::write_file(dir.path() / "desktop-preferences.json", *c.file);
    const auto before = updates_test::picture(dir.path());
    EXPECT_EQ(updates::startup_update_status(app, dir.path()),
              "Unsigned preview: signed updates are not configured yet.");
    EXPECT_EQ(updates_test::picture(dir.path()), before);
  }
}

}  // namespace
