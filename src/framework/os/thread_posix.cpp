/*
 * Starts a pthread with a chosen stack size and a name, sharing one heap State between the Thread
 * handle and the new thread's entry function, and joins that thread at most once.
 */
#include <pthread.h>

#include "framework/os/system_error.hpp"
#include "framework/os/thread.hpp"

namespace fw::os {

struct Thread::State {
  std::string name;
  std::function<void()> body;
  pthread_t thread{};
  bool joined = false;
};

namespace {
void* thread_main(void* data) {
  auto* state = static_cast<Thread::State*>(data);
  // The kernel keeps 15 bytes of a name; a longer one would be refused whole.
  pthread_setname_np(pthread_self(), state->name.substr(0, 15).c_str());
  state->body();
  return nullptr;
}
}  // namespace

Result<Thread> Thread::start(std::string name, std::size_t stack_size, std::function<void()> body) {
  auto state = std::make_shared<State>();
  state->name = std::move(name);
  state->body = std::move(body);
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return errno_error(rc);
  int rc = pthread_attr_setstacksize(&attr, stack_size);
  // The new thread gets only the raw State pointer; the Thread's shared_ptr keeps it alive, which
  // is why the destructor and move assignment join before releasing it.
  if (rc == 0) rc = pthread_create(&state->thread, &attr, thread_main, state.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) return errno_error(rc);
  return Thread(std::move(state));
}

void Thread::join() {
  // A moved-from Thread has no state, and joined keeps a second pthread_join off the same thread.
  if (!state_ || state_->joined) return;
  pthread_join(state_->thread, nullptr);
  state_->joined = true;
}

}  // namespace fw::os
