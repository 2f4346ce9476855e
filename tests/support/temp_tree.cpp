/*
 * Helpers for the update tests: TempDir makes a unique folder under the system temporary folder
 * and removes the whole tree when destroyed, write_file and read_file move raw bytes, and picture
 * and listing describe entries without following links so two trees can be compared with plain map
 * equality.
 */
#include "temp_tree.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;

namespace updates_test {

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "kp-updates-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so pattern then holds the created folder's name.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps the destructor from throwing if removal fails.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

void write_file(const fs::path& path, std::string_view bytes) {
  // Missing parent folders are made first; trunc drops any earlier content.
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Checked after the write, so a failed open or a short write both throw.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

namespace {
EntryPicture picture_of(const fs::directory_entry& entry) {
  EntryPicture p;
  // symlink_status describes the link itself, not its target, so a dangling link is still 'l'.
  const auto status = entry.symlink_status();
  if (fs::is_symlink(status)) {
    p.kind = 'l';
    p.content = fs::read_symlink(entry.path()).string();
  } else if (fs::is_directory(status)) {
    p.kind = 'd';
  } else if (fs::is_regular_file(status)) {
    p.kind = 'f';
    p.content = read_file(entry.path());
    // Permission bits are taken only for regular files; folders and links keep 0, so their bits
    // never affect comparisons.
    p.perms = static_cast<unsigned>(status.permissions());
  }
  return p;
}
}  // namespace

TreePicture picture(const fs::path& root, std::string_view skip_top) {
  TreePicture result;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    // Only a depth-zero entry can match skip_top, so a top-level update-backups is skipped with
    // all below it while projects/update-backups is kept.
    if (!skip_top.empty() && it.depth() == 0 && it->path().filename() == skip_top) {
      it.disable_recursion_pending();
      continue;
    }
    // Keys are relative to root, such as a/b/c/deep.txt; the default iterator does not descend
    // through linked folders.
    result[it->path().lexically_relative(root).string()] = picture_of(*it);
  }
  return result;
}

std::map<std::string, char> listing(const fs::path& folder) {
  std::map<std::string, char> names;
  // Only direct entries are listed, yet picture_of still reads each file's bytes to find its kind.
  for (const auto& entry : fs::directory_iterator(folder))
    names[entry.path().filename().string()] = picture_of(entry).kind;
  return names;
}

}  // namespace updates_test
