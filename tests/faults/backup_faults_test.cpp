// The data backup when the data folder misbehaves under it: entries that
// change kind during the copy, entries we may not read, a disk that fills up.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "temp_tree.hpp"
#include "updates/backup.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using updates_test::listing;
using updates_test::picture;
using updates_test::read_file;
using updates_test::TempDir;
using updates_test::write_file;

namespace {

constexpr const char* real_bytes = "the real data";
constexpr const char* secret_bytes = "reached through a link";

// What must not change when a backup fails: everything a person or the
// backend would see of the originals (access times aside: reading sets them).
struct Metadata {
  char kind = 'o';
  std::string content;
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  off_t size = 0;
  ino_t ino = 0;
  nlink_t links = 0;
  long long mtime_ns = 0, ctime_ns = 0;
  friend bool operator==(const Metadata&, const Metadata&) = default;
};

long long nanoseconds(const timespec& t) { return t.tv_sec * 1'000'000'000LL + t.tv_nsec; }

// Every entry below `root` but the backups folder, with its metadata. The
// data folder itself is left out: the backup adds update-backups to it.
std::map<std::string, Metadata> snapshot(const fs::path& root) {
  std::map<std::string, Metadata> result;
  for (auto it =
           fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied);
       it != fs::recursive_directory_iterator(); ++it) {
    if (it.depth() == 0 && it->path().filename() == "update-backups") {
      it.disable_recursion_pending();
      continue;
    }
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    Metadata m;
    m.kind = S_ISDIR(st.st_mode)   ? 'd'
             : S_ISREG(st.st_mode) ? 'f'
             : S_ISLNK(st.st_mode) ? 'l'
                                   : 'o';
    if (m.kind == 'f') m.content = read_file(it->path());
    if (m.kind == 'l') m.content = fs::read_symlink(it->path()).string();
    m.mode = st.st_mode;
    m.uid = st.st_uid;
    m.gid = st.st_gid;
    m.size = st.st_size;
    m.ino = st.st_ino;
    m.links = st.st_nlink;
    m.mtime_ns = nanoseconds(st.st_mtim);
    m.ctime_ns = nanoseconds(st.st_ctim);
    result[it->path().lexically_relative(root).string()] = m;
  }
  return result;
}

std::string describe(const std::map<std::string, Metadata>& a,
                     const std::map<std::string, Metadata>& b) {
  std::string out;
  for (const auto& [name, m] : a)
    if (!b.count(name) || !(b.at(name) == m)) out += " changed or gone: " + name;
  for (const auto& [name, m] : b)
    if (!a.count(name)) out += " new: " + name;
  return out;
}

// Swaps `entry` with a link again and again, atomically, so the name always
// exists as one kind or the other.
class KindSwapper {
 public:
  KindSwapper(fs::path entry, fs::path link) : entry_(std::move(entry)), link_(std::move(link)) {
    thread_ = std::thread([this] {
      while (!stop_) {
        if (::renameat2(AT_FDCWD, entry_.c_str(), AT_FDCWD, link_.c_str(), RENAME_EXCHANGE) == 0)
          swaps_.fetch_add(1);
      }
      // Leave the real entry in its place.
      if (swaps_.load() % 2 == 1)
        ::renameat2(AT_FDCWD, entry_.c_str(), AT_FDCWD, link_.c_str(), RENAME_EXCHANGE);
    });
  }
  ~KindSwapper() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  fs::path entry_, link_;
  std::atomic<bool> stop_{false};
  std::atomic<long> swaps_{0};
  std::thread thread_;
};

struct RaceCounts {
  int succeeded = 0, failed = 0;
};

// Runs backups while `entry` keeps changing kind. Each backup must either
// hold a real copy of the real data or fail; nothing reached through the
// link may appear in any backup, complete or partial.
RaceCounts race_backups(const fs::path& data, const fs::path& entry, const fs::path& link_target,
                        const std::function<void(const fs::path& copy)>& check_copy) {
  // Beside the data folder, so the backup never lists it.
  const fs::path parked_link = data.parent_path() / "parked-link";
  fs::create_symlink(link_target, parked_link);
  RaceCounts counts;
  {
    KindSwapper swapper(entry, parked_link);
    // Enough rounds that both outcomes show, within a bound for slow machines.
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    auto moment = std::chrono::system_clock::now();
    while (
        (counts.succeeded + counts.failed < 400 || counts.succeeded == 0 || counts.failed == 0) &&
        std::chrono::steady_clock::now() < deadline) {
      moment += 1us;  // distinct stamps however fast the loop runs
      auto result = updates::backup_data(data, moment);
      result ? ++counts.succeeded : ++counts.failed;
    }
    swapper.stop();
  }
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(entry)));

  for (const auto& backup : fs::directory_iterator(data / "update-backups")) {
    const bool complete = !backup.path().filename().string().starts_with(".partial-");
    for (const auto& [name, p] : picture(backup.path())) {
      EXPECT_NE(p.kind, 'l') << backup.path() / name;
      EXPECT_EQ(p.content.find(secret_bytes), std::string::npos) << backup.path() / name;
    }
    const fs::path copy = backup.path() / entry.lexically_relative(data);
    if (complete) {
      EXPECT_TRUE(fs::exists(fs::symlink_status(copy))) << copy;
      check_copy(copy);
    }
  }
  return counts;
}

class BackupFaults : public ::testing::Test {
 protected:
  fs::path data() const { return temp_.path() / "data"; }
  void SetUp() override { fs::create_directory(data()); }

  // Only the partial folder of the one failed backup is there.
  void expect_only_partial_left(const std::map<std::string, char>& names) {
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names.begin()->first.starts_with(".partial-")) << names.begin()->first;
    EXPECT_EQ(names.begin()->second, 'd');
  }

  TempDir temp_;
  TempDir outside_;
};

TEST_F(BackupFaults, FileSwappedWithLinkIsCopiedForRealOrFailsNeverFollowed) {
  write_file(outside_.path() / "secret.txt", secret_bytes);
  write_file(data() / "before.txt", "b");
  write_file(data() / "victim.txt", real_bytes);
  write_file(data() / "zz-after.txt", "a");
  auto counts = race_backups(data(), data() / "victim.txt", outside_.path() / "secret.txt",
                             [](const fs::path& copy) {
                               EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(copy))) << copy;
                               EXPECT_EQ(read_file(copy), real_bytes) << copy;
                             });
  // Both outcomes happened, so the race was really run.
  EXPECT_GT(counts.succeeded, 0);
  EXPECT_GT(counts.failed, 0);
  EXPECT_EQ(read_file(outside_.path() / "secret.txt"), secret_bytes);
  EXPECT_EQ(read_file(data() / "victim.txt"), real_bytes);
}

TEST_F(BackupFaults, FolderSwappedWithLinkIsCopiedForRealOrFailsNeverFollowed) {
  // At the top and deeper down: the two are reached in different ways.
  for (const fs::path box : {"box", "a/b/box"}) {
    SCOPED_TRACE(box);
    TempDir temp, outside;
    const fs::path data = temp.path() / "data";
    // The same names inside both folders, so following the link would copy
    // the outside bytes under the data's names.
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) {
      write_file(outside.path() / "secret" / name, secret_bytes);
      write_file(data / box / name, real_bytes);
    }
    write_file(data / "notes.txt", "n");
    auto counts =
        race_backups(data, data / box, outside.path() / "secret", [&](const fs::path& copy) {
          EXPECT_TRUE(fs::is_directory(fs::symlink_status(copy))) << copy;
          for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"})
            EXPECT_EQ(read_file(copy / name), real_bytes) << copy / name;
        });
    EXPECT_GT(counts.succeeded, 0);
    EXPECT_GT(counts.failed, 0);
  }
}

// Root reads whatever the mode bits say, so the unreadable cases run in a
// child that has given up root for the nobody account on a tree it owns.
constexpr uid_t nobody = 65534;

bool give_to_nobody(const fs::path& tree) {
  if (::geteuid() != 0) return true;  // mode bits already apply to us
  for (const auto& entry : fs::recursive_directory_iterator(tree))
    if (::lchown(entry.path().c_str(), nobody, nobody) != 0) return false;
  return ::lchown(tree.c_str(), nobody, nobody) == 0;
}

// Runs `body` in a child without root; the child reports one line.
std::string as_nobody(const std::function<std::string()>& body) {
  int report[2];
  if (::pipe(report) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child < 0) return "fork failed";
  if (child == 0) {
    ::close(report[0]);
    std::string answer;
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0))
      answer = std::string("cannot drop root: ") + std::strerror(errno);
    else
      answer = body();
    [[maybe_unused]] auto written = ::write(report[1], answer.data(), answer.size());
    ::_exit(0);
  }
  ::close(report[1]);
  std::string answer;
  char buffer[1024];
  for (ssize_t got; (got = ::read(report[0], buffer, sizeof buffer)) > 0;)
    answer.append(buffer, static_cast<std::size_t>(got));
  ::close(report[0]);
  ::waitpid(child, nullptr, 0);
  return answer;
}

TEST_F(BackupFaults, UnreadableEntryFailsTheBackupAndLeavesTheOriginals) {
  struct Case {
    const char* name;
    fs::path entry;  // relative to the data folder, made unreadable
  };
  const Case cases[] = {
      {"unreadable file at the top", "locked.txt"},
      {"unreadable file deep down", "a/b/locked.txt"},
      {"folder that cannot be listed", "a/closed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir temp;
    const fs::path data = temp.path() / "data";
    write_file(data / "first.txt", "1");
    write_file(data / "a" / "b" / "second.txt", "2");
    write_file(data / "a" / "closed" / "inside.txt", "3");
    write_file(data / "locked.txt", "top secret to nobody");
    write_file(data / "a" / "b" / "locked.txt", "deep secret to nobody");
    fs::permissions(data / c.entry, fs::perms::none);
    ASSERT_TRUE(give_to_nobody(temp.path()));

    // Root sees through the mode bits, so these pictures are whole.
    const auto before = snapshot(data);
    const std::string answer = as_nobody([&]() -> std::string {
      // An unprivileged user must reach its own tree at all (a chroot whose
      // root folder is private, for one, stops it before any mode bit here).
      if (::access(data.c_str(), W_OK | X_OK) != 0)
        return std::string("skip: the data folder is out of reach: ") + std::strerror(errno);
      // Make sure the mode bits really stop us here.
      if (::access((data / c.entry).c_str(), R_OK) == 0) return "skip: still readable";
      auto result = updates::backup_data(data);
      if (result) return "the backup succeeded";
      return "ok " + result.error().message;
    });
    if (answer.starts_with("skip: ")) GTEST_SKIP() << answer;
    ASSERT_TRUE(answer.starts_with("ok ")) << answer;
    EXPECT_NE(answer.find("Permission denied"), std::string::npos) << answer;

    const auto after = snapshot(data);
    EXPECT_EQ(after, before) << describe(before, after);
    expect_only_partial_left(listing(data / "update-backups"));
  }
}

// Runs `body` in a child with a small tmpfs of its own mounted over `where`,
// in a private mount namespace. The child reports one line.
std::string on_small_disk(const fs::path& where, const std::string& options,
                          const std::function<std::string()>& body) {
  int report[2];
  if (::pipe(report) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child < 0) return "fork failed";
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
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      answer(std::string("skip: cannot make the mounts private: ") + std::strerror(errno));
    if (::mount("kp-faults", where.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
      answer(std::string("skip: cannot mount a tmpfs: ") + std::strerror(errno));
    answer(body());
  }
  ::close(report[1]);
  std::string answer;
  char buffer[4096];
  for (ssize_t got; (got = ::read(report[0], buffer, sizeof buffer)) > 0;)
    answer.append(buffer, static_cast<std::size_t>(got));
  ::close(report[0]);
  ::waitpid(child, nullptr, 0);
  return answer;
}

TEST_F(BackupFaults, FullDiskFailsTheBackupAndLeavesTheOriginals) {
  struct Case {
    const char* name;
    const char* options;
    int files;  // of `file_size` bytes each
    int file_size;
  };
  const Case cases[] = {
      // The copy runs out of space in the middle of a file.
      {"no space left", "size=1m,nr_inodes=1000", 1, 700 * 1024},
      // Space is left but no entry can be made past the originals.
      {"no inodes left", "size=8m,nr_inodes=40", 30, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir temp;
    const fs::path data = temp.path() / "data";
    fs::create_directory(data);
    const std::string answer = on_small_disk(data, c.options, [&]() -> std::string {
      std::string block(static_cast<std::size_t>(c.file_size), '\0');
      for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31 + 7);
      try {
        write_file(data / "settings.json", "{\"a\":1}");
        for (int i = 0; i < c.files; ++i)
          write_file(data / "db" / ("part-" + std::to_string(i)), block);
        fs::create_directories(data / "update-backups");
      } catch (const std::exception& e) {
        return std::string("could not lay out the originals: ") + e.what();
      }
      const auto before = snapshot(data);
      auto result = updates::backup_data(data);
      if (result) return "the backup succeeded";
      const auto after = snapshot(data);
      if (!(after == before)) return "originals changed:" + describe(before, after);
      auto names = listing(data / "update-backups");
      std::string left;
      for (const auto& [name, kind] : names) left += " " + name + ":" + kind;
      return "failed: " + result.error().message + "\nleft:" + left;
    });
    if (answer.starts_with("skip: ")) GTEST_SKIP() << answer;
    ASSERT_TRUE(answer.starts_with("failed: ")) << answer;
    EXPECT_NE(answer.find("No space left on device"), std::string::npos) << answer;
    const std::string left = answer.substr(answer.find("\nleft:") + 6);
    EXPECT_TRUE(left.starts_with(" .partial-") && left.ends_with(":d") &&
                left.find(' ', 1) == std::string::npos)
        << "left:" << left;
  }
}

}  // namespace
