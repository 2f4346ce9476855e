// Temporary folder trees for the update and fault tests, and a way to
// compare them.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace updates_test {

// A fresh folder, removed with everything below it at the end of the test.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, std::string_view bytes);
std::string read_file(const std::filesystem::path& path);

// One entry as seen without following links: 'd' folder, 'f' file (bytes and
// permission bits), 'l' link (its target), 'o' anything else.
struct EntryPicture {
  char kind = 'o';
  std::string content;
  unsigned perms = 0;
  friend bool operator==(const EntryPicture&, const EntryPicture&) = default;
};
using TreePicture = std::map<std::string, EntryPicture>;

// Every entry below `root`, by path relative to it. With `skip_top` set, that
// top-level entry and everything below it are left out.
TreePicture picture(const std::filesystem::path& root, std::string_view skip_top = {});

// The names directly inside a folder, sorted.
std::map<std::string, char> listing(const std::filesystem::path& folder);

}  // namespace updates_test
