/*
 * Checks updates::backup_data and updates::copy_tree on Windows, along with fw::os::same_entry and
 * fw::os::entry_kind. Each fixture test gets a fresh temporary data folder, fills it, runs a
 * backup and checks the copy's bytes, attributes and error codes. The backup lands in an
 * "update-backups" folder inside the data folder itself, and the copy leaves that folder out. The
 * name tests build their layouts from Wine's Unix side with shell scripts and compare Unix-side
 * pictures of the tree. Each such row must give either an exact copy or a refusal that leaves only
 * a ".partial-" folder of true copies.
 */
#include "updates/backup.hpp"

#include <windows.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "framework/os/fs_entry.hpp"
#include "wine.hpp"

namespace {

namespace fs = std::filesystem;

// Parent folders are created first so nested test paths take one call; the stream is a temporary,
// closed at the end of the statement.
void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// Binary mode returns bytes such as NUL and 0xFF unchanged; a missing file reads as an empty
// string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Read-only files refuse to be deleted until they are writable again.
void remove_tree(const fs::path& root) {
  // The error_code overloads keep teardown from throwing; the attribute loop stops at the first
  // iteration error and removal is still attempted.
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != decltype(it)(); ++it)
    ::SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
  fs::remove_all(root, ec);
}

class WindowsBackup : public ::testing::Test {
 protected:
  // Every test works in its own folder; TearDown removes it even after a failed assertion.
  void SetUp() override { data_ = wintest::make_temp_dir("kp-data"); }
  void TearDown() override { remove_tree(data_); }
  fs::path data_;
};

TEST_F(WindowsBackup, CopiesTheTreeThroughOpenFoldersIncludingNonAsciiNames) {
  write_file(data_ / "settings.json", "{\"a\":1}");
  // The explicit length 3 is needed because the literal holds an embedded NUL that would otherwise
  // end the string.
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
  // Since the backup sits inside the data folder, copying that folder too would put the backups
  // inside the backup.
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
  // A missing entry is reported with the system code ERROR_FILE_NOT_FOUND, and copy_tree fails
  // when its source is missing.
  EXPECT_EQ(missing.error().code, std::error_code(ERROR_FILE_NOT_FOUND, std::system_category()));
  EXPECT_FALSE(updates::copy_tree(data_ / "missing", data_ / "copy"));
}

TEST_F(WindowsBackup, TheAttributesTheSystemsOwnCopyKeepsAreKept) {
  // Only these four attribute bits are compared, on both sides; any other bits are ignored.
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
    // The attributes are read back rather than taken from the table, so bits the system set on its
    // own are compared as well.
    before[f.name] = ::GetFileAttributesW((data_ / f.name).c_str());
    // Confirms the requested bits actually took before the backup is judged on them.
    ASSERT_EQ(before[f.name] & f.attributes & kept, f.attributes & kept) << f.name;
  }
  auto backup = updates::backup_data(data_);
  ASSERT_TRUE(backup) << backup.error().message;
  for (const auto& f : files) {
    SCOPED_TRACE(f.name.string());
    EXPECT_EQ(read_file(*backup / f.name), f.name.string());
    EXPECT_EQ(::GetFileAttributesW((*backup / f.name).c_str()) & kept, before[f.name] & kept);
    // The sources must come out with every attribute unchanged, not only the kept ones.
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
    // The row number is incremented only here, so both paths share one number and each row starts
    // in an empty folder.
    const fs::path to = data_ / std::to_string(row++) / "to";
    write_file(from / "notes.txt", "source notes");
    write_file(from / "box" / "inside.txt", "source inside");
    write_file(to / "taken.txt", "already here");
    write_file(to / "taken-box" / "other.txt", "already here too");
    auto result = updates::copy_tree(from / c.source, to / c.destination);
    EXPECT_EQ(read_file(to / "taken.txt"), "already here");
    EXPECT_EQ(read_file(to / "taken-box" / "other.txt"), "already here too");
    // Exactly two entries beside the target and one inside the folder show that nothing was added,
    // merged or replaced.
    EXPECT_EQ(std::distance(fs::directory_iterator(to), {}), 2);
    EXPECT_EQ(std::distance(fs::directory_iterator(to / "taken-box"), {}), 1);
    if (result) {
      ADD_FAILURE() << "copied onto what was there";
      // A success has no error to inspect, so the code check is skipped.
      continue;
    }
    EXPECT_EQ(result.error().code,
              std::error_code(static_cast<int>(c.code), std::system_category()))
        << result.error().message;
  }
}

TEST_F(WindowsBackup, TheBackupsFolderIsMadeWithItsParentsButNeverOverAFile) {
  const fs::path missing = data_ / "not" / "there" / "yet";
  // A data folder that does not exist yet is created along with its parents and the backups
  // folder, and the backup inside it is an empty folder.
  auto made = updates::backup_data(missing);
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_EQ(made->parent_path(), missing / "update-backups");
  EXPECT_TRUE(fs::is_directory(*made));
  EXPECT_TRUE(fs::is_empty(*made));

  // With a file where the backups folder belongs, the backup fails with ERROR_ALREADY_EXISTS and
  // the file keeps its contents.
  write_file(data_ / "update-backups", "not a folder");
  auto refused = updates::backup_data(data_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, std::error_code(ERROR_ALREADY_EXISTS, std::system_category()))
      << refused.error().message;
  EXPECT_EQ(read_file(data_ / "update-backups"), "not a folder");
}

TEST_F(WindowsBackup, ALinkedEntryIsNeitherFollowedNorCopied) {
  SKIP_UNDER_WINE(
      "CreateSymbolicLinkW returns TRUE and creates nothing, and no reparse tag is "
      "reported");
  write_file(data_ / "target" / "secret.txt", "s");
  fs::create_directories(data_ / "inner");
  // A directory link to a folder holding a file, so following the link would copy secret.txt into
  // the backup.
  ASSERT_TRUE(::CreateSymbolicLinkW(
      (data_ / "inner" / "link").c_str(), (data_ / "target").c_str(),
      SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE));
  EXPECT_EQ(*fw::os::entry_kind(data_ / "inner" / "link"), fw::os::EntryKind::Linked);
  auto backup = updates::backup_data(data_);
  // The whole backup fails rather than skipping the link, and the message is the shared constant.
  ASSERT_FALSE(backup);
  EXPECT_EQ(backup.error().message, updates::linked_data_message);
}

// The tree below `root` as Wine's Unix side sees it, through none of the
// Windows calls under test: each entry's kind and mode, and a file's size and
// checksum. A top-level update-backups is left out.
std::map<std::string, std::string> unix_picture(const std::string& root) {
  // clang-format off
  static const char* const script = R"sh(cd "$1" || exit 1
find . -mindepth 1 ! -path ./update-backups ! -path './update-backups/*' | LC_ALL=C sort |
while IFS= read -r p; do
  if [ -L "$p" ]; then echo "$p|link"
  elif [ -d "$p" ]; then echo "$p|folder|$(stat -c %a "$p")"
  elif [ -f "$p" ]; then echo "$p|file|$(stat -c '%s|%a' "$p")|$(cksum < "$p")"
  else echo "$p|other"; fi
done
)sh";
  // clang-format on
  auto run = wintest::run_unix_script(script, {root});
  // A failing script is recorded, but whatever it printed is still parsed.
  EXPECT_EQ(run.status, 0) << run.output;
  std::map<std::string, std::string> picture;
  std::size_t begin = 0;
  for (std::size_t end; (end = run.output.find('\n', begin)) != std::string::npos;
       begin = end + 1) {
    const std::string line = run.output.substr(begin, end - begin);
    const auto bar = line.find('|');
    // A line such as "./sub/ro|file|4|444|…" becomes the key "sub/ro" with everything after the
    // first bar as its value; lines of any other shape are failures.
    if (line.starts_with("./") && bar != std::string::npos)
      picture[line.substr(2, bar - 2)] = line.substr(bar + 1);
    else
      ADD_FAILURE() << "unexpected line: " << line;
  }
  return picture;
}

// Keeps the keys with no slash, the top-level entries, already sorted because the map is.
std::vector<std::string> top_level(const std::map<std::string, std::string>& picture) {
  std::vector<std::string> names;
  for (const auto& [name, entry] : picture)
    if (name.find('/') == std::string::npos) names.push_back(name);
  return names;
}

// Exact: the backup must succeed and copy every entry. Refused: it must fail with a given code and
// name a clashing entry.
enum class Outcome { Exact, Refused };

struct NameRow {
  const char* what;
  const char* layout;              // shell commands run in the data folder
  std::vector<std::string> names;  // entries the layout must have made
  Outcome outcome;
  std::vector<std::string> clash;  // for a refusal: it names one of these
  DWORD code;                      // and gives this code
  // When set, the layout must produce a path longer than MAX_PATH.
  bool past_max_path;
};

void check_names_row(const NameRow& row, const fs::path& data, const std::string& data_unix) {
  const auto made =
      wintest::run_unix_script(std::string("cd \"$1\" && ") + row.layout, {data_unix});
  ASSERT_EQ(made.status, 0) << made.output;
  const auto before = unix_picture(data_unix);
  // The row proves nothing unless the layout really made every listed name, so a missing one stops
  // the row.
  for (const auto& name : row.names) ASSERT_TRUE(before.count(name)) << name;
  if (row.past_max_path) {
    std::size_t longest = 0;
    for (const auto& [name, entry] : before) longest = std::max(longest, name.size());
    // The data path, a separator and the longest relative name together must exceed MAX_PATH.
    ASSERT_GT(data.native().size() + 1 + longest, std::size_t{MAX_PATH});
  }

  auto backup = updates::backup_data(data);
  // Whatever the outcome, the data folder must be exactly as before; the picture leaves
  // update-backups out.
  EXPECT_EQ(unix_picture(data_unix), before) << "the data folder changed";
  const auto backups = top_level(unix_picture(data_unix + "/update-backups"));
  // The backups folder must hold exactly one entry: the finished backup or its partial folder.
  ASSERT_EQ(backups.size(), 1u);
  if (row.outcome == Outcome::Exact) {
    ASSERT_TRUE(backup) << backup.error().message;
    EXPECT_EQ(backups[0], backup->filename().string());
    // Kind, mode, size and checksum must match for every entry of the copy.
    EXPECT_EQ(unix_picture(data_unix + "/update-backups/" + backups[0]), before);
  } else {
    ASSERT_FALSE(backup) << "passed for complete: " << backup->string();
    const std::string& message = backup.error().message;
    EXPECT_EQ(backup.error().code,
              std::error_code(static_cast<int>(row.code), std::system_category()))
        << message;
    ASSERT_TRUE(backups[0].starts_with(".partial-")) << backups[0];
    const fs::path partial = data / "update-backups" / backups[0];
    // The clash may be named by its source path or by its path in the partial folder, and by
    // either of the names that collide, followed by a colon.
    EXPECT_TRUE(std::any_of(row.clash.begin(), row.clash.end(), [&](const std::string& name) {
      return message.find((data / name).string() + ":") != std::string::npos ||
             message.find((partial / name).string() + ":") != std::string::npos;
    })) << message;
    // Only true copies are in it: nothing merged, nothing carrying another's bytes.
    for (const auto& [name, entry] : unix_picture(data_unix + "/update-backups/" + backups[0])) {
      // Each entry left in the partial folder must exist in the data folder with the same kind,
      // mode, size and checksum.
      auto original = before.find(name);
      ASSERT_NE(original, before.end()) << name;
      EXPECT_EQ(entry, original->second) << name;
    }
  }
}

// Names that the Win32 rules rewrite or a file system that ignores letter
// case cannot tell apart, laid out from Wine's Unix side. Each data folder is
// copied exactly, or the backup fails naming the entry, with the system's
// code, and leaves only its partial folder of true copies. Which of the two
// each row gives is what Wine 8 was measured to do: it folds letter case
// whenever it creates an entry, so a second name differing only in case is
// refused there, where a case-sensitive folder on Windows would hold it.
TEST(WindowsBackupNames, EachNameIsCopiedExactlyOrTheBackupFailsNamingIt) {
  // The layouts need Wine's Unix side, so the test is skipped anywhere else.
  if (!wintest::wine_version()) GTEST_SKIP() << "the fixtures are made on Wine's Unix side";
  // clang-format off
  const NameRow rows[] = {
      {"file names differing only in case",
       "printf lower > a.txt; printf upper > A.txt; printf other > b.txt",
       {"a.txt", "A.txt", "b.txt"}, Outcome::Refused, {"a.txt", "A.txt"}, ERROR_FILE_EXISTS, false},
      {"folder names differing only in case",
       "mkdir Dir dir; printf upper > Dir/f; printf lower > dir/f",
       {"Dir/f", "dir/f"}, Outcome::Refused, {"Dir", "dir"}, ERROR_ALREADY_EXISTS, false},
      {"nul at the top",
       "printf n > nul; printf x > x.txt",
       {"nul", "x.txt"}, Outcome::Exact, {}, 0, false},
      {"nul further down",
       "mkdir -p inner/deeper; printf n > inner/nul; printf m > inner/deeper/NUL",
       {"inner/nul", "inner/deeper/NUL"}, Outcome::Exact, {}, 0, false},
      {"other device names",
       "printf c > con; printf a > aux.txt; printf p > PRN; mkdir com1; printf l > com1/lpt1.log",
       {"con", "aux.txt", "PRN", "com1/lpt1.log"}, Outcome::Exact, {}, 0, false},
      {"trailing dots beside the plain names",
       "printf plain > name; printf dot > name.; printf dots > name..; mkdir folder folder.; "
       "printf a > folder/x; printf b > folder./x",
       {"name", "name.", "name..", "folder/x", "folder./x"}, Outcome::Exact, {}, 0, false},
      {"trailing spaces beside the plain names",
       "printf plain > space; printf spaced > 'space '; mkdir 'dir ' dir; printf a > 'dir /x'; "
       "printf b > dir/x",
       {"space", "space ", "dir /x", "dir/x"}, Outcome::Exact, {}, 0, false},
      {"read-only files",
       "printf ro > ro.txt; chmod 444 ro.txt; mkdir sub; printf deep > sub/ro; chmod 444 sub/ro; "
       "printf rw > rw.txt",
       {"ro.txt", "sub/ro", "rw.txt"}, Outcome::Exact, {}, 0, false},
      {"a tree deeper than MAX_PATH",
       "p=.; for i in 1 2 3 4 5 6 7 8; do p=\"$p/level-$i-with-a-name-long-enough-to-add-up\"; "
       "done; mkdir -p \"$p\"; printf deep > \"$p/file.txt\"; printf top > top.txt",
       {"top.txt"}, Outcome::Exact, {}, 0, true},
  };
  // clang-format on
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Each row gets its own folder, so rows never see one another's names.
    const fs::path data = wintest::make_temp_dir("kp-names");
    const auto data_unix = wintest::unix_path(data);
    ASSERT_TRUE(data_unix);
    check_names_row(row, data, *data_unix);
    // Removal goes through the Unix side, the same way the layout was made.
    const auto removed = wintest::run_unix_script("rm -rf \"$1\"", {*data_unix});
    EXPECT_EQ(removed.status, 0) << removed.output;
  }
}

}  // namespace
