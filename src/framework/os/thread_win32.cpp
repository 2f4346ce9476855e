#include <windows.h>

#include "framework/os/handle.hpp"
#include "framework/os/system_error.hpp"
#include "framework/os/thread.hpp"

namespace fw::os {

struct Thread::State {
  std::string name;
  std::function<void()> body;
  Handle thread;
};

namespace {

// Windows 10 1607 and later name threads; older systems simply do not.
void set_thread_name(const std::string& name) {
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  auto set = kernel ? reinterpret_cast<SetDescription>(
                          reinterpret_cast<void*>(::GetProcAddress(kernel, "SetThreadDescription")))
                    : nullptr;
  if (!set) return;
  std::wstring wide(name.begin(), name.end());  // the names are ASCII
  set(::GetCurrentThread(), wide.c_str());
}

DWORD WINAPI thread_main(void* data) {
  auto* state = static_cast<Thread::State*>(data);
  set_thread_name(state->name);
  state->body();
  return 0;
}

}  // namespace

Result<Thread> Thread::start(std::string name, std::size_t stack_size, std::function<void()> body) {
  auto state = std::make_shared<State>();
  state->name = std::move(name);
  state->body = std::move(body);
  // The size reserves the stack, as the executable's own default does; the
  // pages are committed as the thread reaches them.
  state->thread.reset(::CreateThread(nullptr, stack_size, thread_main, state.get(),
                                     STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
  if (!state->thread) return last_error();
  return Thread(std::move(state));
}

void Thread::join() {
  if (!state_ || !state_->thread) return;
  ::WaitForSingleObject(state_->thread.get(), INFINITE);
  state_->thread.reset();
}

}  // namespace fw::os
