/*
 * Windows version of spawn_piped: it makes two anonymous pipes and a handle to NUL, marks only the
 * child's ends inheritable, and names exactly those three handles in a process attribute list
 * before calling CreateProcessW. The child's ends stay in local Handles and close when the
 * function returns, so only the child keeps them, while our ends and the process and thread
 * handles move into the returned ChildProcess.
 */
#include <windows.h>

#include <memory>

#include "framework/os/child_process.hpp"
#include "framework/os/command_line.hpp"
#include "framework/os/system_error.hpp"
#include "framework/os/wide.hpp"

namespace fw::os {

namespace {

// Our ends stay uninheritable; the child's ends are made inheritable, and
// the handle list still hands over only them, whatever else another thread
// leaves inheritable meanwhile.
Result<void> make_pipe(Handle& read_end, Handle& write_end, bool child_reads) {
  // bInheritHandle FALSE makes both ends uninheritable at first.
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
  HANDLE r = nullptr, w = nullptr;
  if (!::CreatePipe(&r, &w, &attributes, 0)) return last_error("CreatePipe");
  // Ownership is taken before SetHandleInformation, so both ends close if that call fails.
  read_end.reset(r);
  write_end.reset(w);
  // The child reads the stdin pipe's read end and writes the stdout pipe's write end.
  HANDLE child_end = child_reads ? r : w;
  if (!::SetHandleInformation(child_end, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT))
    return last_error("SetHandleInformation");
  return {};
}

struct AttributeList {
  std::unique_ptr<char[]> storage;
  LPPROC_THREAD_ATTRIBUTE_LIST list = nullptr;
  ~AttributeList() {
    if (list) ::DeleteProcThreadAttributeList(list);
  }
};

}  // namespace

Result<ChildProcess> spawn_piped(const Command& command) {
  Handle stdin_read, stdin_write, stdout_read, stdout_write;
  if (auto made = make_pipe(stdin_read, stdin_write, true); !made) return made.error();
  if (auto made = make_pipe(stdout_read, stdout_write, false); !made) return made.error();
  // NUL is opened inheritable at once because only the child uses it.
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  Handle null_device(::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inheritable, OPEN_EXISTING, 0, nullptr));
  if (!null_device) return last_error("open NUL");

  HANDLE inherited[] = {stdin_read.get(), stdout_write.get(), null_device.get()};
  AttributeList attributes;
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  attributes.storage = std::make_unique<char[]>(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.storage.get());
  if (!::InitializeProcThreadAttributeList(list, 1, 0, &size))
    return last_error("InitializeProcThreadAttributeList");
  // Set only after initialisation succeeds, so the destructor never deletes an uninitialised list.
  attributes.list = list;
  if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   sizeof inherited, nullptr, nullptr))
    return last_error("UpdateProcThreadAttribute");

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = stdin_read.get();
  startup.StartupInfo.hStdOutput = stdout_write.get();
  startup.StartupInfo.hStdError = null_device.get();
  startup.lpAttributeList = list;

  const std::wstring program = command.program.native();
  // CreateProcessW may write into the command line.
  std::wstring line = to_wide(windows_command_line(to_utf8(program), command.args));
  PROCESS_INFORMATION info{};
  // Inheritance must be switched on here for the handle list to apply; the list then limits it to
  // the three handles.
  if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                        &startup.StartupInfo, &info))
    return last_error("CreateProcessW");

  ChildProcess child;
  child.pid = info.dwProcessId;
  child.process.reset(info.hProcess);
  child.thread.reset(info.hThread);
  child.stdin_pipe = std::move(stdin_write);
  child.stdout_pipe = std::move(stdout_read);
  return child;
}

}  // namespace fw::os
