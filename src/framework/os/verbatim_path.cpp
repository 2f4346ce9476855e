/*
 * Turns a Win32 path into its verbatim form. components splits on either separator, and qualified
 * rebuilds a drive- or share-rooted path name by name. verbatim_path passes prefixed forms
 * through, and for a relative start asks the caller's qualify for its full path before qualifying
 * the joined result.
 */
#include "framework/os/verbatim_path.hpp"

#include <vector>

namespace fw::os {

namespace {

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }
bool is_letter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }

std::vector<std::wstring_view> components(std::wstring_view text) {
  std::vector<std::wstring_view> out;
  std::size_t begin = 0;
  // Runs one step past the end so that the last name is flushed; empty names from doubled or
  // trailing separators are dropped, e.g. "a//b/" gives "a" and "b".
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && !is_separator(text[i])) continue;
    if (i > begin) out.push_back(text.substr(begin, i - begin));
    begin = i + 1;
  }
  return out;
}

// A fully qualified path: a drive with its root, or a server and a share.
std::optional<std::wstring> qualified(std::wstring_view path) {
  std::wstring root;
  std::wstring_view rest;
  if (path.size() >= 3 && is_letter(path[0]) && path[1] == L':' && is_separator(path[2])) {
    root = L"\\\\?\\" + std::wstring(path.substr(0, 2));
    rest = path.substr(3);
  } else if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
    auto parts = components(path.substr(2));
    // A share path needs both a server and a share, and the "\\.\" and "\\?\" device forms are
    // refused here.
    if (parts.size() < 2 || parts[0] == L"." || parts[0] == L"?") return std::nullopt;
    root = L"\\\\?\\UNC\\" + std::wstring(parts[0]) + L"\\" + std::wstring(parts[1]);
    // The rest starts after the share's name.
    rest = path.substr(static_cast<std::size_t>(parts[1].data() - path.data()) + parts[1].size());
  } else {
    return std::nullopt;
  }
  std::vector<std::wstring_view> names;
  for (auto name : components(rest)) {
    if (name == L".") continue;
    if (name == L"..") {
      // A ".." at the root stays at the root: "C:\..\x" gives "\\?\C:\x".
      if (!names.empty()) names.pop_back();
      continue;
    }
    names.push_back(name);
  }
  if (names.empty()) return root + L"\\";
  for (auto name : names) root += L"\\" + std::wstring(name);
  return root;
}

}  // namespace

std::optional<std::wstring> verbatim_path(std::wstring_view path, const QualifyStart& qualify) {
  if (path.empty()) return std::nullopt;
  if (path.starts_with(L"\\\\?\\")) return std::wstring(path);
  if (path.starts_with(L"\\??\\")) return L"\\\\?\\" + std::wstring(path.substr(4));
  if (auto done = qualified(path)) return done;
  // A path starting with two separators that qualified refused cannot be completed by qualify.
  if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) return std::nullopt;

  std::wstring_view start = L".", rest = path;
  if (path.size() >= 2 && is_letter(path[0]) && path[1] == L':') {
    start = path.substr(0, 2);
    rest = path.substr(2);
  } else if (!path.empty() && is_separator(path[0])) {
    start = L"\\";
    rest = path.substr(1);
  }
  const std::wstring full = qualify(start);
  if (full.empty()) return std::nullopt;
  // If qualify gives "C:\w" for "C:", then "C:a" becomes "C:\w\a" and then "\\?\C:\w\a".
  return qualified(full + L"\\" + std::wstring(rest));
}

}  // namespace fw::os
