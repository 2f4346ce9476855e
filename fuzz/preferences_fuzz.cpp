// The preferences file with arbitrary content: read as the shell reads it at
// start, and compared with a separate reading of the same bytes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "updates/preferences.hpp"

namespace {

// One data folder per process, removed when the run ends normally. Kept on
// the heap so it outlives the exit handler that removes it.
const std::filesystem::path& data_dir() {
  static const std::filesystem::path* dir = [] {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "kp-fuzz-prefs-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
      std::perror("mkdtemp");
      std::abort();
    }
    auto* made = new std::filesystem::path(pattern);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(data_dir(), ignored);
    });
    return made;
  }();
  return *dir;
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
      std::fclose(file) != 0) {
    std::perror("writing the preferences file");
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  write_file(data_dir() / "desktop-preferences.json", bytes);

  nlohmann::json preferences;
  bool install_now = false;
  try {
    preferences = updates::read_preferences(data_dir());
    install_now = updates::install_now_from(preferences);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "exception: %s\n", e.what());
    KP_FUZZ_CHECK(!"reading the preferences threw");
  }

  const fuzz::JsonReading reading = fuzz::read_json(bytes);
  if (reading.outcome == fuzz::JsonReading::Outcome::too_deep) return 0;
  if (reading.outcome == fuzz::JsonReading::Outcome::invalid) {
    // Not one JSON value: an empty object stands in.
    KP_FUZZ_CHECK(preferences.is_object() && preferences.empty());
    KP_FUZZ_CHECK(!install_now);
    return 0;
  }
  KP_FUZZ_CHECK(preferences.is_object() == reading.is_object);
  if (!reading.is_object) {
    KP_FUZZ_CHECK(!install_now);
    return 0;
  }
  KP_FUZZ_CHECK(preferences.size() == reading.distinct_keys());
  const auto counts = [&](std::string_view key) {
    const auto* member = reading.last(key);
    return member && member->kind == fuzz::JsonMember::Kind::boolean && member->truth;
  };
  if (counts("automatic_updates")) KP_FUZZ_CHECK(install_now);
  KP_FUZZ_CHECK(install_now == (counts("automatic_updates") || counts("install_next_start")));
  return 0;
}
