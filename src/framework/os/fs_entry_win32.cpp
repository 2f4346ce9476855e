#include <windows.h>
#include <winternl.h>

#include <vector>

#include "framework/os/fs_entry.hpp"
#include "framework/os/handle.hpp"
#include "framework/os/system_error.hpp"
#include "framework/os/verbatim_path.hpp"
#include "framework/os/wide.hpp"

namespace fw::os {

namespace {

constexpr ULONG open_reparse_point = 0x00200000;  // FILE_OPEN_REPARSE_POINT
constexpr ULONG synchronous_io = 0x00000020;      // FILE_SYNCHRONOUS_IO_NONALERT
constexpr ULONG for_backup = 0x00004000;          // FILE_OPEN_FOR_BACKUP_INTENT
constexpr ULONG open_existing = 0x00000001;       // FILE_OPEN

// What the system's own file copy carries over besides the bytes.
constexpr DWORD kept_attributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                  FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;

Error code_error(DWORD code) {
  return system_error(std::error_code(static_cast<int>(code), std::system_category()));
}

Error status_error(NTSTATUS status) { return code_error(::RtlNtStatusToDosError(status)); }

// Names from a listing must reach the entry they name: the Win32 rules would
// take nul for the device, drop trailing dots and spaces, and stop at
// MAX_PATH. Only a relative start is resolved their way.
std::wstring verbatim(const std::filesystem::path& path) {
  auto done = verbatim_path(path.native(), [](std::wstring_view start) {
    const std::wstring text(start);
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
      DWORD n =
          ::GetFullPathNameW(text.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
      if (n == 0) return std::wstring();
      if (n < full.size()) {
        full.resize(n);
        return full;
      }
      full.resize(n);
    }
  });
  return done ? *done : path.native();
}

// The entry itself, or with `through_owner` what its reparse-point filter
// makes of it: by path, or by name inside an open folder.
Result<Handle> open_entry(HANDLE folder, const std::wstring& name, ACCESS_MASK access,
                          bool through_owner = false) {
  if (!folder) {
    const DWORD reparse = through_owner ? 0 : FILE_FLAG_OPEN_REPARSE_POINT;
    Handle h(::CreateFileW(name.c_str(), access,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, reparse | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h) return last_error();
    return h;
  }
  UNICODE_STRING text;
  text.Buffer = const_cast<PWSTR>(name.c_str());
  text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  text.MaximumLength = text.Length;
  // The name comes from the folder's own listing: matched exactly, so of two
  // names that differ only in case the one listed is opened.
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, 0, folder, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE h = nullptr;
  const ULONG reparse = through_owner ? 0 : open_reparse_point;
  NTSTATUS status =
      ::NtCreateFile(&h, access | SYNCHRONIZE, &attributes, &io, nullptr, 0,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, open_existing,
                     reparse | synchronous_io | for_backup, nullptr, 0);
  if (status < 0) return status_error(status);
  return Handle(h);
}

Result<FILE_ATTRIBUTE_TAG_INFO> tag_of(HANDLE h) {
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info))
    return last_error();
  return info;
}

Result<EntryKind> kind_of(HANDLE h) {
  auto info = tag_of(h);
  if (!info) return info.error();
  return classify_entry(info->FileAttributes, info->ReparseTag);
}

Result<EntryKind> kind_at(HANDLE folder, const std::wstring& name) {
  auto h = open_entry(folder, name, FILE_READ_ATTRIBUTES);
  if (!h) return h.error();
  return kind_of(h->get());
}

Result<bool> same_file(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION ia{}, ib{};
  if (!::GetFileInformationByHandle(a, &ia) || !::GetFileInformationByHandle(b, &ib))
    return last_error();
  return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
         ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

// The handle to read `name` through, once `as_is`, the entry opened as
// itself with no reparse point followed, has shown what it is.
Result<Handle> open_for_reading(HANDLE folder, const std::wstring& name, Handle as_is,
                                const FILE_ATTRIBUTE_TAG_INFO& info) {
  switch (file_read(info.FileAttributes, info.ReparseTag)) {
    case FileRead::Refused:
      return system_error(std::make_error_code(std::errc::not_supported));
    case FileRead::Direct:
      return as_is;
    case FileRead::ThroughOwner:
      break;
  }
  auto owned = open_entry(folder, name, GENERIC_READ, true);
  if (!owned) return owned.error();
  // Still the entry that was looked at, and still no link: one swapped in
  // meanwhile would have been followed by this open, to another entry.
  auto now = kind_of(owned->get());
  if (!now) return now.error();
  auto same = same_file(as_is.get(), owned->get());
  if (!same) return same.error();
  if (*now != EntryKind::File || !*same)
    return system_error(std::make_error_code(std::errc::not_supported));
  return owned;
}

Result<void> copy_file_at(HANDLE folder, const std::wstring& name,
                          const std::filesystem::path& to) {
  auto opened = open_entry(folder, name, GENERIC_READ);
  if (!opened) return opened.error();
  // Told on a handle held open: nothing can take its place now, and a
  // second open for reading is checked against it.
  auto info = tag_of(opened->get());
  if (!info) return info.error();
  auto in = open_for_reading(folder, name, std::move(opened.value()), *info);
  if (!in) return in.error();
  // Made new: an entry already there is an error, never overwritten.
  Handle out(::CreateFileW(verbatim(to).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!out) return last_error();
  std::vector<char> buffer(256 * 1024);
  for (;;) {
    auto got = read_some(in->get(), buffer);
    if (!got) return got.error();
    if (*got == 0) break;
    if (auto put = write_all(out.get(), std::span(buffer.data(), *got)); !put) return put;
  }
  // Last, since a read-only file takes no more writes once reopened.
  FILE_BASIC_INFO basic{};
  const DWORD kept = info->FileAttributes & kept_attributes;
  basic.FileAttributes = kept ? kept : FILE_ATTRIBUTE_NORMAL;
  if (!::SetFileInformationByHandle(out.get(), FileBasicInfo, &basic, sizeof basic))
    return last_error();
  if (auto closed = out.close(); !closed) return system_error(closed.error().code);
  return {};
}

bool is_folder(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

Result<void> create_folders_at(const std::wstring& path) {
  if (is_folder(path)) return {};
  if (::CreateDirectoryW(path.c_str(), nullptr)) return {};
  DWORD code = ::GetLastError();
  if (code == ERROR_PATH_NOT_FOUND) {
    // The parent first, down to the drive or share: a missing root is an error.
    const auto cut = path.find_last_of(L'\\');
    if (cut != std::wstring::npos && path.find(L'\\', 4) < cut) {
      if (auto parent = create_folders_at(path.substr(0, cut)); !parent) return parent;
      if (::CreateDirectoryW(path.c_str(), nullptr)) return {};
      code = ::GetLastError();
    }
  }
  // Made by someone else meanwhile, or a root that cannot be made at all.
  if (is_folder(path)) return {};
  return code_error(code);
}

}  // namespace

Result<EntryKind> entry_kind(const std::filesystem::path& path) {
  return kind_at(nullptr, verbatim(path));
}

Result<bool> same_entry(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto ha = open_entry(nullptr, verbatim(a), FILE_READ_ATTRIBUTES);
  if (!ha) return ha.error();
  auto hb = open_entry(nullptr, verbatim(b), FILE_READ_ATTRIBUTES);
  if (!hb) return hb.error();
  return same_file(ha->get(), hb->get());
}

Result<void> copy_regular_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  return copy_file_at(nullptr, verbatim(from), to);
}

Result<void> create_folders(const std::filesystem::path& path) {
  return create_folders_at(verbatim(path));
}

Result<void> create_new_folder(const std::filesystem::path& path) {
  if (!::CreateDirectoryW(verbatim(path).c_str(), nullptr)) return last_error();
  return {};
}

Result<void> rename_folder(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!::MoveFileExW(verbatim(from).c_str(), verbatim(to).c_str(), 0)) return last_error();
  return {};
}

struct Folder::Listing {
  Handle folder;
  std::vector<char> buffer = std::vector<char>(64 * 1024);
  std::size_t offset = 0;
  bool filled = false, done = false;
};

namespace {

Result<std::unique_ptr<Folder::Listing>> open_folder_at(HANDLE at, const std::wstring& name) {
  auto h = open_entry(at, name, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE);
  if (!h) return h.error();
  // Opened as itself: a link in the last component is not a folder to list.
  auto kind = kind_of(h->get());
  if (!kind) return kind.error();
  if (*kind != EntryKind::Folder)
    return system_error(std::make_error_code(std::errc::not_a_directory));
  auto listing = std::make_unique<Folder::Listing>();
  listing->folder = std::move(h.value());
  return listing;
}

}  // namespace

Folder::Folder(std::unique_ptr<Listing> listing) : listing_(std::move(listing)) {}
Folder::Folder(Folder&&) noexcept = default;
Folder& Folder::operator=(Folder&&) noexcept = default;
Folder::~Folder() = default;

Result<Folder> Folder::open(const std::filesystem::path& path) {
  auto listing = open_folder_at(nullptr, verbatim(path));
  if (!listing) return listing.error();
  return Folder(std::move(listing.value()));
}

Result<Folder> Folder::open_child(const std::string& name) const {
  auto listing = open_folder_at(listing_->folder.get(), to_wide(name));
  if (!listing) return listing.error();
  return Folder(std::move(listing.value()));
}

Result<std::optional<std::string>> Folder::next_name() {
  Listing& l = *listing_;
  for (;;) {
    if (l.done) return std::optional<std::string>();
    if (!l.filled) {
      if (!::GetFileInformationByHandleEx(l.folder.get(), FileIdBothDirectoryInfo, l.buffer.data(),
                                          static_cast<DWORD>(l.buffer.size()))) {
        if (::GetLastError() == ERROR_NO_MORE_FILES) {
          l.done = true;
          continue;
        }
        return last_error();
      }
      l.filled = true;
      l.offset = 0;
    }
    auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(l.buffer.data() + l.offset);
    std::wstring_view name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
    if (entry->NextEntryOffset == 0)
      l.filled = false;
    else
      l.offset += entry->NextEntryOffset;
    if (name != L"." && name != L"..") return std::optional<std::string>(to_utf8(name));
  }
}

Result<EntryKind> Folder::child_kind(const std::string& name) const {
  return kind_at(listing_->folder.get(), to_wide(name));
}

Result<void> Folder::copy_child_file(const std::string& name,
                                     const std::filesystem::path& to) const {
  return copy_file_at(listing_->folder.get(), to_wide(name), to);
}

}  // namespace fw::os
