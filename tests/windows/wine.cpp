/*
 * Implements the helpers in wine.hpp. Wine is detected, and its path conversions found, by looking
 * up exports by name at run time. On Windows those lookups give null, so the same executable runs
 * there and the Wine-only helpers return nothing. run_unix_script builds on make_temp_dir and
 * unix_path: it writes a wrapper script into a new folder, starts it through Wine's /bin/sh, and
 * learns the outcome from files the wrapper leaves there.
 */
#include "wine.hpp"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "framework/os/wide.hpp"

namespace wintest {

const char* wine_version() {
  // GetModuleHandleW only finds a module already loaded and takes no reference to release.
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  if (!ntdll) return nullptr;
  using Version = const char*(CDECL*)();
  auto get = reinterpret_cast<Version>(
      reinterpret_cast<void*>(::GetProcAddress(ntdll, "wine_get_version")));
  // On Windows ntdll has no wine_get_version, so get is null and the result is nullptr.
  return get ? get() : nullptr;
}

std::filesystem::path make_temp_dir(const std::string& stem) {
  // The counter, shared by all calls, and the process id keep names apart; when a folder exists,
  // create_directory returns false and the next number is tried, as kp-si-1234-0 then
  // kp-si-1234-1.
  static std::atomic<int> counter{0};
  auto base = std::filesystem::temp_directory_path();
  for (;;) {
    auto dir = base / (stem + "-" + std::to_string(::GetCurrentProcessId()) + "-" +
                       std::to_string(counter++));
    if (std::filesystem::create_directory(dir)) return dir;
  }
}

std::filesystem::path own_folder() {
  std::wstring name(32768, L'\0');
  // Returns the length written, which trims the buffer to the path.
  DWORD n = ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
  name.resize(n);
  return std::filesystem::path(name).parent_path();
}

int run_and_wait(const std::wstring& program, std::wstring command_line, unsigned timeout_ms) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &info))
    return -1;
  ::CloseHandle(info.hThread);
  // Stays -1 when the wait times out; the process is then ended with code 9.
  DWORD code = static_cast<DWORD>(-1);
  if (::WaitForSingleObject(info.hProcess, timeout_ms) == WAIT_OBJECT_0)
    ::GetExitCodeProcess(info.hProcess, &code);
  else
    ::TerminateProcess(info.hProcess, 9);
  ::CloseHandle(info.hProcess);
  // A code above INT_MAX comes back negative.
  return static_cast<int>(code);
}

namespace {

// Wine's own conversions, exported by its kernel32 only.
template <typename Function>
Function wine_export(const char* name) {
  HMODULE kernel32 = ::GetModuleHandleW(L"kernel32.dll");
  if (!kernel32) return nullptr;
  // Null when kernel32 lacks the export, as on Windows itself.
  return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(kernel32, name)));
}

std::string read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

std::optional<std::string> unix_path(const std::filesystem::path& path) {
  using ToUnix = char*(CDECL*)(LPCWSTR);
  auto to_unix = wine_export<ToUnix>("wine_get_unix_file_name");
  if (!to_unix) return std::nullopt;
  char* name = to_unix(path.c_str());
  if (!name) return std::nullopt;
  std::string out = name;
  ::HeapFree(::GetProcessHeap(), 0, name);
  return out;
}

UnixRun run_unix_script(const std::string& script, const std::vector<std::string>& args,
                        unsigned timeout_ms) {
  using ToDos = WCHAR*(CDECL*)(LPCSTR);
  auto to_dos = wine_export<ToDos>("wine_get_dos_file_name");
  // Not under Wine: the default UnixRun, with status -1.
  if (!to_dos) return {};
  WCHAR* shell = to_dos("/bin/sh");
  if (!shell) return {};
  const std::wstring program = shell;
  ::HeapFree(::GetProcessHeap(), 0, shell);

  const auto dir = make_temp_dir("kp-sh");
  // The shell runs on the Unix side, so the wrapper and script are named by their Unix paths.
  const auto unix_dir = unix_path(dir);
  if (!unix_dir) return {};
  std::ofstream(dir / "script.sh", std::ios::binary) << script;
  // Wine hands back no process handle for a Unix program, so the end is told
  // by a file that appears whole.
  std::ofstream(dir / "run.sh", std::ios::binary)
      << "dir=$1; shift\n"
         "sh \"$dir/script.sh\" \"$@\" >\"$dir/output\" 2>&1\n"
         "echo $? >\"$dir/status.part\"\n"
         "mv \"$dir/status.part\" \"$dir/status\"\n";
  // Windows' quoting, which Wine undoes into the Unix argument list.
  std::vector<std::string> all{*unix_dir + "/run.sh", *unix_dir};
  // The caller's arguments follow the wrapper and its folder, which the wrapper shifts away.
  all.insert(all.end(), args.begin(), args.end());
  std::wstring line = L"sh";
  // Each argument is put in double quotes, which is why none may hold one.
  for (const std::string& arg : all) line += L" \"" + fw::os::to_wide(arg) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  UnixRun run;
  if (::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                       &startup, &info)) {
    // Both handles are closed at once; the end is learnt from the status file instead.
    if (info.hThread) ::CloseHandle(info.hThread);
    if (info.hProcess) ::CloseHandle(info.hProcess);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // Polls every 5 ms; the wrapper renames status.part to status only after writing it, so a
    // status that exists is complete.
    while (!std::filesystem::exists(dir / "status") && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (std::filesystem::exists(dir / "status")) {
      // status holds the script's exit code from echo $?; output holds its standard output and
      // error.
      run.status = std::stoi(read_whole(dir / "status"));
      run.output = read_whole(dir / "output");
    }
  }
  std::error_code ignored;
  // Removed whatever the outcome; errors here are ignored.
  std::filesystem::remove_all(dir, ignored);
  return run;
}

}  // namespace wintest
