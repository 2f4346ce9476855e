/*
 * Table tests for two pure functions of a directory entry's attribute word and reparse tag.
 * classify_entry sorts an entry into File, Folder or Linked, and file_read decides whether a file
 * is read directly, read through its owner, or refused. Each row carries a label that is printed
 * when that row fails.
 */
#include <gtest/gtest.h>

#include "framework/os/fs_entry.hpp"

namespace {

using fw::os::classify_entry;
using fw::os::EntryKind;
using fw::os::file_read;
using fw::os::FileRead;

// One row: the attribute word and tag passed in, the kind expected back, and a label for failure
// output.
struct Case {
  std::uint32_t attributes, tag;
  EntryKind kind;
  const char* what;
};

TEST(ClassifyEntry, OnlyNameSurrogateReparsePointsAreLinked) {
  const Case cases[] = {
      {0x20, 0, EntryKind::File, "archive file"},
      {0x80, 0, EntryKind::File, "normal file"},
      {0x10, 0, EntryKind::Folder, "folder"},
      {0x410, 0xA000000C, EntryKind::Linked, "folder symbolic link"},
      {0x420, 0xA000000C, EntryKind::Linked, "file symbolic link"},
      {0x410, 0xA0000003, EntryKind::Linked, "junction"},
      {0x400, 0x20000000, EntryKind::Linked, "bare name-surrogate bit"},
      {0x420, 0x80000017, EntryKind::File, "placeholder-like file without the bit"},
      {0x410, 0x9000701A, EntryKind::Folder, "cloud folder without the bit"},
      {0x420, 0x8000001B, EntryKind::File, "app execution alias-like tag without the bit"},
      // The bit counts only on a reparse point.
      {0x10, 0xA000000C, EntryKind::Folder, "tag without the reparse attribute"},
      {0x20, 0x20000000, EntryKind::File, "file whose tag field is stale"},
      // What Wine 8 reports for a Unix symbolic link.
      {0x410, 0, EntryKind::Folder, "reparse point with no tag"},
  };
  // Without << c.what, a failure inside the loop would not say which row broke.
  for (const auto& c : cases) EXPECT_EQ(classify_entry(c.attributes, c.tag), c.kind) << c.what;
}

TEST(FileRead, FilterOwnedFilesAreReadThroughTheirOwnerLinksAndFoldersNever) {
  // Same layout as Case, but expecting a FileRead value. Folders appear here too, and each of them
  // must be refused.
  const struct {
    std::uint32_t attributes, tag;
    FileRead read;
    const char* what;
  } cases[] = {
      {0x20, 0, FileRead::Direct, "archive file"},
      {0x80, 0, FileRead::Direct, "normal file"},
      {0x21, 0, FileRead::Direct, "read-only file"},
      {0x20, 0x20000000, FileRead::Direct, "file whose tag field is stale"},
      {0x420, 0x80000013, FileRead::ThroughOwner, "deduplicated file"},
      {0x420, 0x80000017, FileRead::ThroughOwner, "compressed (overlay) file"},
      {0x420, 0x9000601A, FileRead::ThroughOwner, "cloud placeholder file"},
      {0x420, 0x8000001B, FileRead::ThroughOwner, "app execution alias-like tag"},
      {0x420, 0, FileRead::ThroughOwner, "reparse point with no tag"},
      {0x420, 0xA000000C, FileRead::Refused, "file symbolic link"},
      {0x400, 0x20000000, FileRead::Refused, "bare name-surrogate bit"},
      {0x410, 0xA0000003, FileRead::Refused, "junction"},
      {0x10, 0, FileRead::Refused, "folder"},
      {0x410, 0x9000701A, FileRead::Refused, "cloud folder"},
  };
  for (const auto& c : cases) EXPECT_EQ(file_read(c.attributes, c.tag), c.read) << c.what;
}

}  // namespace
