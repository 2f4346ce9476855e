#include "wine.hpp"

#include <windows.h>

#include <atomic>

namespace wintest {

const char* wine_version() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  if (!ntdll) return nullptr;
  using Version = const char*(CDECL*)();
  auto get = reinterpret_cast<Version>(
      reinterpret_cast<void*>(::GetProcAddress(ntdll, "wine_get_version")));
  return get ? get() : nullptr;
}

std::filesystem::path make_temp_dir(const std::string& stem) {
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
  DWORD code = static_cast<DWORD>(-1);
  if (::WaitForSingleObject(info.hProcess, timeout_ms) == WAIT_OBJECT_0)
    ::GetExitCodeProcess(info.hProcess, &code);
  else
    ::TerminateProcess(info.hProcess, 9);
  ::CloseHandle(info.hProcess);
  return static_cast<int>(code);
}

}  // namespace wintest
