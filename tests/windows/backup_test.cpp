#include "updates/backup.hpp"

#include <windows.h>

#include <fstream>
#include <map>

#include "framework/os/fs_entry.hpp"
#include "wine.hpp"

namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Read-only files refuse to be deleted until they are writable again.
void remove_tree(const fs::path& root) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != decltype(it)(); ++it)
    ::SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
  fs::remove_all(root, ec);
}

class WindowsBackup : public ::testing::Test {
 protected:
  void SetUp() override { data_ = wintest::make_temp_dir("kp-data"); }
  void TearDown() override { remove_tree(data_); }
  fs::path data_;
};

TEST_F(WindowsBackup, CopiesTheTreeThroughOpenFoldersIncludingNonAsciiNames) {
  write_file(data_ / "settings.json", "{\"a\":1}");
  write_file(data_ / u8"d\u00e9p\u00f4t" / u8"\u65e5\u672c.txt", std::string("\0\x01\xff", 3));
  write_file(data_ / "deep" / "er" / "file.bin", std::string(300000, 'x'));
  fs::create_directories(data_ / "empty");
  auto backup = updates::backup_data(data_);
  ASSERT_TRUE(backup) << backup.error().message;
  EXPECT_EQ(read_file(*backup / "settings.json"), "{\"a\":1}");
  EXPECT_EQ(read_file(*backup / u8"d\u00e9p\u00f4t" / u8"\u65e5\u672c.txt"),
            std::string("\0\x01\xff", 3));
  EXPECT_EQ(read_file(*backup / "deep" / "er" / "file.bin").size(), 300000u);
  EXPECT_TRUE(fs::is_directory(*backup / "empty"));
  EXPECT_FALSE(fs::exists(*backup / "update-backups"));
}

TEST_F(WindowsBackup, TheBackupsFolderIsRecognisedWhateverItsLetterCase) {
  write_file(data_ / "keep.txt", "kept");
  ASSERT_TRUE(updates::backup_data(data_));
  // A user renames it; the file system ignores the case, the identity stays.
  fs::rename(data_ / "update-backups", data_ / "Update-Backups");
  auto same = fw::os::same_entry(data_ / "update-backups", data_ / "UPDATE-BACKUPS");
  ASSERT_TRUE(same) << same.error().message;
  EXPECT_TRUE(*same);
  auto other = fw::os::same_entry(data_ / "keep.txt", data_ / "Update-Backups");
  ASSERT_TRUE(other);
  EXPECT_FALSE(*other);
  auto backup = updates::backup_data(data_);
  ASSERT_TRUE(backup) << backup.error().message;
  EXPECT_EQ(read_file(*backup / "keep.txt"), "kept");
  for (const auto& entry : fs::directory_iterator(*backup))
    EXPECT_NE(entry.path().filename(), "Update-Backups");
}

TEST_F(WindowsBackup, EntryKindsOfOrdinaryEntriesAndMissingOnes) {
  write_file(data_ / "f.txt", "f");
  EXPECT_EQ(*fw::os::entry_kind(data_ / "f.txt"), fw::os::EntryKind::File);
  EXPECT_EQ(*fw::os::entry_kind(data_), fw::os::EntryKind::Folder);
  auto missing = fw::os::entry_kind(data_ / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, std::error_code(ERROR_FILE_NOT_FOUND, std::system_category()));
  EXPECT_FALSE(updates::copy_tree(data_ / "missing", data_ / "copy"));
}

TEST_F(WindowsBackup, TheAttributesTheSystemsOwnCopyKeepsAreKept) {
  constexpr DWORD kept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                         FILE_ATTRIBUTE_ARCHIVE;
  const struct {
    fs::path name;
    DWORD attributes;
  } files[] = {
      {"plain.txt", FILE_ATTRIBUTE_NORMAL},
      {"read-only.txt", FILE_ATTRIBUTE_READONLY},
      {"hidden.txt", FILE_ATTRIBUTE_HIDDEN},
      {"system.txt", FILE_ATTRIBUTE_SYSTEM},
      {"all.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
      {fs::path("inner") / "read-only.txt", FILE_ATTRIBUTE_READONLY},
  };
  std::map<fs::path, DWORD> before;
  for (const auto& f : files) {
    write_file(data_ / f.name, f.name.string());
    ASSERT_TRUE(::SetFileAttributesW((data_ / f.name).c_str(), f.attributes)) << ::GetLastError();
    before[f.name] = ::GetFileAttributesW((data_ / f.name).c_str());
    ASSERT_EQ(before[f.name] & f.attributes & kept, f.attributes & kept) << f.name;
  }
  auto backup = updates::backup_data(data_);
  ASSERT_TRUE(backup) << backup.error().message;
  for (const auto& f : files) {
    SCOPED_TRACE(f.name.string());
    EXPECT_EQ(read_file(*backup / f.name), f.name.string());
    EXPECT_EQ(::GetFileAttributesW((*backup / f.name).c_str()) & kept, before[f.name] & kept);
    EXPECT_EQ(::GetFileAttributesW((data_ / f.name).c_str()), before[f.name]);
  }
}

// Below the partial folder nothing is there before the copy makes it: an
// entry already in the way is an error, never merged into or replaced.
TEST_F(WindowsBackup, TheDestinationIsMadeNewNeverMergedOrReplaced) {
  const struct {
    const char* what;
    const char* source;
    const char* destination;
    DWORD code;
  } cases[] = {
      {"file onto a file", "notes.txt", "taken.txt", ERROR_FILE_EXISTS},
      {"folder onto a folder", "box", "taken-box", ERROR_ALREADY_EXISTS},
      {"file onto a folder", "notes.txt", "taken-box", ERROR_FILE_EXISTS},
      {"folder onto a file", "box", "taken.txt", ERROR_ALREADY_EXISTS},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path from = data_ / std::to_string(row) / "from";
    const fs::path to = data_ / std::to_string(row++) / "to";
    write_file(from / "notes.txt", "source notes");
    write_file(from / "box" / "inside.txt", "source inside");
    write_file(to / "taken.txt", "already here");
    write_file(to / "taken-box" / "other.txt", "already here too");
    auto result = updates::copy_tree(from / c.source, to / c.destination);
    EXPECT_EQ(read_file(to / "taken.txt"), "already here");
    EXPECT_EQ(read_file(to / "taken-box" / "other.txt"), "already here too");
    EXPECT_EQ(std::distance(fs::directory_iterator(to), {}), 2);
    EXPECT_EQ(std::distance(fs::directory_iterator(to / "taken-box"), {}), 1);
    if (result) {
      ADD_FAILURE() << "copied onto what was there";
      continue;
    }
    EXPECT_EQ(result.error().code,
              std::error_code(static_cast<int>(c.code), std::system_category()))
        << result.error().message;
  }
}

TEST_F(WindowsBackup, ALinkedEntryIsNeitherFollowedNorCopied) {
  SKIP_UNDER_WINE(
      "CreateSymbolicLinkW returns TRUE and creates nothing, and no reparse tag is "
      "reported");
  write_file(data_ / "target" / "secret.txt", "s");
  fs::create_directories(data_ / "inner");
  ASSERT_TRUE(::CreateSymbolicLinkW(
      (data_ / "inner" / "link").c_str(), (data_ / "target").c_str(),
      SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE));
  EXPECT_EQ(*fw::os::entry_kind(data_ / "inner" / "link"), fw::os::EntryKind::Linked);
  auto backup = updates::backup_data(data_);
  ASSERT_FALSE(backup);
  EXPECT_EQ(backup.error().message, updates::linked_data_message);
}

}  // namespace
