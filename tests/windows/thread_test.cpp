/*
 * Tests shell::run_config_thread, which runs a job producing an fw::Context on a thread of its own
 * and returns the outcome. The first test checks, from inside the job, that it runs on another
 * thread with the stack size and name the shell sets, and that its Context comes back. The others
 * check how a stack that cannot be reserved and a job that throws are reported.
 */
#include "framework/os/thread.hpp"

#include <windows.h>

#include "main/entry.hpp"
#include "wine.hpp"

namespace {

std::size_t reserved_stack() {
  ULONG_PTR low = 0, high = 0;
  ::GetCurrentThreadStackLimits(&low, &high);
  // The span between the stack's limits is its reserved size.
  return static_cast<std::size_t>(high - low);
}

TEST(WindowsThread, TheConfigurationThreadHasAnEightMebibyteStackAndItsName) {
  std::size_t stack = 0;
  std::wstring name;
  DWORD caller = ::GetCurrentThreadId(), worker = caller;
  auto outcome = shell::run_config_thread([&] {
    stack = reserved_stack();
    worker = ::GetCurrentThreadId();
    using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
    // Looked up at run time; if kernel32 lacks it, name stays empty and the name check fails.
    auto get = reinterpret_cast<GetDescription>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
    PWSTR text = nullptr;
    if (get && SUCCEEDED(get(::GetCurrentThread(), &text))) {
      name = text;
      ::LocalFree(text);
    }
    fw::Context context;
    context.config.identity.identifier = "made on the thread";
    return context;
  });
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(outcome->config.identity.identifier, "made on the thread");
  EXPECT_NE(worker, caller);
  EXPECT_EQ(stack, shell::config_thread_stack_size);
  EXPECT_EQ(name, L"gen-config");
}

TEST(WindowsThread, AStackTheSystemCannotReserveIsReportedWithItsCode) {
  // Two to the 46th bytes, 64 TiB, more than the system can reserve.
  auto outcome = shell::run_config_thread([] { return fw::Context{}; }, std::size_t{1} << 46);
  ASSERT_FALSE(outcome.ok());
  EXPECT_TRUE(outcome.error().code);
  EXPECT_NE(outcome.error().message.find("(os error "), std::string::npos);
}

TEST(WindowsThread, AFailingJobIsReportedAsAFailedThread) {
  auto outcome = shell::run_config_thread([]() -> fw::Context { throw std::bad_alloc(); });
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().message, shell::config_failed_line);
  // A thrown exception carries no system code, unlike the failed reservation.
  EXPECT_FALSE(outcome.error().code);
}

}  // namespace
