#include "updates/backup.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>

#include "temp_tree.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using updates_test::listing;
using updates_test::picture;
using updates_test::TempDir;
using updates_test::write_file;

namespace {

bool is_stamp(const std::string& name) {
  return !name.empty() && name.find_first_not_of("0123456789") == std::string::npos &&
         (name == "0" || name[0] != '0');
}

// Backup stamps compare as numbers: the longer one is larger, then digit by digit.
bool stamp_less(const std::string& a, const std::string& b) {
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

class BackupTest : public ::testing::Test {
 protected:
  fs::path data() const { return temp_.path() / "data"; }
  fs::path backups() const { return data() / "update-backups"; }
  void SetUp() override { fs::create_directory(data()); }

  // The names in update-backups, split into complete and partial backups.
  void expect_only_partial_left() const {
    auto names = listing(backups());
    ASSERT_EQ(names.size(), 1u);
    const std::string name = names.begin()->first;
    ASSERT_TRUE(name.starts_with(".partial-")) << name;
    EXPECT_TRUE(is_stamp(name.substr(9))) << name;
  }

  TempDir temp_;
};

TEST(BackupStamp, NanosecondsSince1970AsPlainDigits) {
  using std::chrono::system_clock;
  const system_clock::time_point epoch{};
  EXPECT_EQ(updates::backup_stamp(epoch), "0");
  EXPECT_EQ(updates::backup_stamp(epoch + 1ns), "1");
  EXPECT_EQ(updates::backup_stamp(epoch + 1s + 5ns), "1000000005");
  EXPECT_EQ(updates::backup_stamp(epoch + 1'700'000'000s + 123'456'789ns), "1700000000123456789");
  EXPECT_EQ(updates::backup_stamp(system_clock::time_point::max()),
            std::to_string(system_clock::time_point::max().time_since_epoch().count()));
  EXPECT_EQ(updates::backup_stamp(epoch - 1ns), std::nullopt);
}

TEST_F(BackupTest, EmptyDataFolderGivesEmptyNumberedBackup) {
  auto result = updates::backup_data(data());
  ASSERT_TRUE(result) << result.error().message;
  const fs::path complete = result.value();
  EXPECT_EQ(complete.parent_path(), backups());
  EXPECT_TRUE(is_stamp(complete.filename().string())) << complete;
  EXPECT_TRUE(fs::is_directory(complete));
  EXPECT_TRUE(fs::is_empty(complete));
  // The single rename leaves no partial folder beside it.
  EXPECT_EQ(listing(backups()).size(), 1u);
  // Nothing else appeared in the data folder.
  EXPECT_EQ(listing(data()).size(), 1u);
}

TEST_F(BackupTest, CopiesTheWholeTreeByteForByte) {
  std::string every_byte;
  for (int i = 0; i < 256; ++i) every_byte.push_back(static_cast<char>(i));
  std::string large(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 7919) >> 3);

  write_file(data() / "settings.json", "{\"a\":1}\n");
  write_file(data() / "empty", "");
  write_file(data() / "db" / "main.sqlite", large);
  write_file(data() / "db" / "bytes.bin", every_byte);
  write_file(data() / "a" / "b" / "c" / "deep.txt", "deep");
  fs::create_directories(data() / "empty-folder");
  // Only the top-level backups folder is special; these are ordinary data.
  write_file(data() / "projects" / "update-backups" / "1" / "kept.txt", "inner backups");
  write_file(data() / ".partial-x" / "note", "top-level partial-looking folder");
  fs::permissions(data() / "db" / "bytes.bin", fs::perms::owner_read | fs::perms::owner_write);
  fs::permissions(data() / "settings.json", fs::perms(0755));
  // Earlier backups, complete and partial, must not be copied again.
  write_file(backups() / "1700000000000000000" / "settings.json", "old");
  write_file(backups() / ".partial-1700000000000000001" / "half", "old");

  const auto before = picture(data());
  auto result = updates::backup_data(data());
  ASSERT_TRUE(result) << result.error().message;

  EXPECT_EQ(picture(result.value()), picture(data(), "update-backups"));
  EXPECT_EQ(picture(data(), "update-backups").size(), 16u);
  // The originals and the earlier backups are as they were.
  auto after = picture(data());
  for (const auto& [name, entry] : before) EXPECT_EQ(after[name], entry) << name;
  auto names = listing(backups());
  EXPECT_EQ(names.size(), 3u);
  EXPECT_TRUE(names.count(result.value().filename().string()));
}

TEST_F(BackupTest, LinkedEntryFailsTheBackupAndIsNeverFollowed) {
  TempDir outside;
  write_file(outside.path() / "secret" / "private.txt", "outside the data folder");
  write_file(outside.path() / "plain.txt", "outside file");

  struct Case {
    const char* name;
    fs::path link;  // relative to the data folder
    fs::path target;
  };
  const Case cases[] = {
      {"top-level link to a folder", "linked-folder", outside.path() / "secret"},
      {"top-level link to a file", "linked.txt", outside.path() / "plain.txt"},
      {"dangling top-level link", "dangling", outside.path() / "missing"},
      {"link deep inside", "a/b/linked-folder", outside.path() / "secret"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir temp;
    const fs::path data = temp.path() / "data";
    write_file(data / "first.txt", "1");
    write_file(data / "a" / "b" / "second.txt", "2");
    write_file(data / "z" / "third.txt", "3");
    fs::create_directory_symlink(c.target, data / c.link);
    const auto before = picture(data);

    auto result = updates::backup_data(data);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Cannot back up linked data automatically");

    // The partial folder stays; nothing is completed.
    auto names = listing(data / "update-backups");
    ASSERT_EQ(names.size(), 1u);
    const std::string partial = names.begin()->first;
    EXPECT_TRUE(partial.starts_with(".partial-")) << partial;
    // It holds only copies of data entries, and nothing reached through the link.
    const auto partial_picture = picture(data / "update-backups" / partial);
    for (const auto& [name, entry] : partial_picture) {
      EXPECT_NE(entry.kind, 'l') << name;
      EXPECT_EQ(fs::path(name).filename().string().find("private"), std::string::npos) << name;
      EXPECT_NE(fs::path(name).filename(), c.link.filename()) << name;
      if (entry.kind == 'f') {
        EXPECT_EQ(entry, before.at(name)) << name;
      }
    }
    // The data folder itself is untouched, links and all.
    EXPECT_EQ(picture(data, "update-backups"), before);
  }
  // Nothing outside changed either.
  EXPECT_EQ(updates_test::read_file(outside.path() / "secret" / "private.txt"),
            "outside the data folder");
}

// Nothing below the partial folder is there before the copy makes it, so an
// entry already at a destination is two sources meeting under one name: the
// copy fails rather than merge or replace, as the Windows form does.
TEST(CopyTree, TheDestinationIsMadeNewNeverMergedOrReplaced) {
  const struct {
    const char* what;
    const char* source;       // in the source tree below
    const char* destination;  // in the destination tree below
  } cases[] = {
      {"file onto a file", "notes.txt", "taken.txt"},
      {"folder onto a folder", "box", "taken-box"},
      {"file onto a folder", "notes.txt", "taken-box"},
      {"folder onto a file", "box", "taken.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir temp;
    const fs::path from = temp.path() / "from", to = temp.path() / "to";
    write_file(from / "notes.txt", "source notes");
    write_file(from / "box" / "inside.txt", "source inside");
    write_file(to / "taken.txt", "already here");
    write_file(to / "taken-box" / "other.txt", "already here too");
    const auto before = picture(to);

    auto result = updates::copy_tree(from / c.source, to / c.destination);
    EXPECT_EQ(picture(to), before);
    if (result) {
      ADD_FAILURE() << "copied onto what was there";
      continue;
    }
    EXPECT_EQ(result.error().code, std::make_error_code(std::errc::file_exists))
        << result.error().message;
    // Named by the entry being copied, or by the folder that could not be made.
    const std::string& message = result.error().message;
    EXPECT_TRUE(message.find((from / c.source).string() + ":") != std::string::npos ||
                message.find((to / c.destination).string() + ":") != std::string::npos)
        << message;
  }
}

TEST(CopyTree, AFolderIsCopiedBelowParentsThatAreMadeForIt) {
  TempDir temp;
  write_file(temp.path() / "from" / "box" / "inside.txt", "inside");
  auto result = updates::copy_tree(temp.path() / "from", temp.path() / "to" / "a" / "b");
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(picture(temp.path() / "to" / "a" / "b"), picture(temp.path() / "from"));
}

TEST_F(BackupTest, FileNamedUpdateBackupsFails) {
  write_file(backups(), "not a folder");
  write_file(data() / "notes.txt", "n");
  const auto before = picture(data());
  auto result = updates::backup_data(data());
  ASSERT_FALSE(result);
  EXPECT_EQ(picture(data()), before);
}

TEST_F(BackupTest, FifoIsRefusedWithoutBlocking) {
  ASSERT_EQ(::mkfifo((data() / "pipe").c_str(), 0600), 0) << std::strerror(errno);
  auto result = updates::backup_data(data());
  ASSERT_FALSE(result);
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(data() / "pipe")));
}

TEST_F(BackupTest, ClockBefore1970GivesAnError) {
  write_file(data() / "notes.txt", "n");
  auto result = updates::backup_data(data(), std::chrono::system_clock::time_point{} - 1s);
  ASSERT_FALSE(result);
  EXPECT_TRUE(fs::is_empty(backups()));
}

TEST_F(BackupTest, TwoBackupsGiveTwoFoldersTheLaterLarger) {
  write_file(data() / "notes.txt", "first");
  const auto first_data = picture(data(), "update-backups");
  auto first = updates::backup_data(data());
  ASSERT_TRUE(first) << first.error().message;
  write_file(data() / "notes.txt", "second");
  auto second = updates::backup_data(data());
  ASSERT_TRUE(second) << second.error().message;

  const std::string n1 = first.value().filename().string();
  const std::string n2 = second.value().filename().string();
  EXPECT_TRUE(stamp_less(n1, n2)) << n1 << " then " << n2;
  EXPECT_EQ(listing(backups()), (std::map<std::string, char>{{n1, 'd'}, {n2, 'd'}}));
  EXPECT_EQ(picture(first.value()), first_data);
  EXPECT_EQ(updates_test::read_file(second.value() / "notes.txt"), "second");
}

TEST_F(BackupTest, RenamedBackupsFolderOnCaseSensitiveDiskIsPlainData) {
  // Here Update-Backups is a different folder from update-backups, so it is
  // data like any other, and the new backups folder is created beside it.
  write_file(data() / "Update-Backups" / "1700000000000000000" / "notes.txt", "old backup");
  write_file(data() / "notes.txt", "now");
  auto result = updates::backup_data(data());
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(picture(result.value()), picture(data(), "update-backups"));
  EXPECT_EQ(listing(backups()).size(), 1u);
}

// On a disk that ignores letter case a renamed backups folder is listed as
// Update-Backups yet is the folder that update-backups names. A bind mount in
// a private mount namespace gives the same picture on this disk.
TEST_F(BackupTest, BackupsFolderUnderAnotherNameIsNotCopiedIntoItself) {
  write_file(backups() / "1700000000000000000" / "notes.txt", "old backup");
  fs::create_directory(data() / "Update-Backups");
  write_file(data() / "notes.txt", "now");

  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(report[0]);
    auto answer = [&](const std::string& text) {
      [[maybe_unused]] auto written = ::write(report[1], text.data(), text.size());
      ::_exit(0);
    };
    if (::unshare(CLONE_NEWNS) != 0) {
      const uid_t uid = ::getuid();
      const gid_t gid = ::getgid();
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        answer(std::string("skip: no private mount namespace: ") + std::strerror(errno));
      std::ofstream("/proc/self/setgroups") << "deny";
      std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
      std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(backups().c_str(), (data() / "Update-Backups").c_str(), nullptr, MS_BIND,
                nullptr) != 0)
      answer(std::string("skip: cannot bind-mount: ") + std::strerror(errno));
    struct stat a {
    }, b{};
    if (::stat(backups().c_str(), &a) != 0 ||
        ::stat((data() / "Update-Backups").c_str(), &b) != 0 || a.st_ino != b.st_ino)
      answer("skip: the bind mount does not show the same folder");
    auto result = updates::backup_data(data());
    answer(result ? "ok " + result.value().filename().string() : "error " + result.error().message);
  }
  ::close(report[1]);
  std::string answer;
  char buffer[512];
  for (ssize_t got; (got = ::read(report[0], buffer, sizeof buffer)) > 0;)
    answer.append(buffer, got);
  ::close(report[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (answer.starts_with("skip: ")) GTEST_SKIP() << answer;

  ASSERT_TRUE(answer.starts_with("ok ")) << answer.substr(0, 400);
  const std::string stamp = answer.substr(3);
  // Written through the mount, the backup is in the real backups folder.
  auto expected = picture(data(), "update-backups");
  expected.erase("Update-Backups");
  EXPECT_EQ(picture(backups() / stamp), expected);
  EXPECT_EQ(listing(backups()).size(), 2u);
}

}  // namespace
