#include "framework/tasks.hpp"

#include <algorithm>
#include <thread>

namespace fw {

TaskRuntime::TaskRuntime(std::size_t max_workers)
    : max_workers_(max_workers ? max_workers
                               : std::max<std::size_t>(2, std::thread::hardware_concurrency())) {}

// Workers are detached and the process ends without joining them, so the
// runtime must outlive them: it lives in the application core, which the
// process never frees before it ends.
TaskRuntime::~TaskRuntime() = default;

void TaskRuntime::spawn(std::function<void()> task) {
  std::unique_lock lock(mutex_);
  queue_.push_back(std::move(task));
  // A woken worker counts as idle until it takes its task, so each queued
  // task is matched against an idle worker: one beyond them gets a new worker
  // rather than waiting behind another task.
  if (queue_.size() > idle_ && workers_ < max_workers_) {
    ++workers_;
    std::thread([this] { work(); }).detach();
  }
  if (idle_ > 0) {
    lock.unlock();
    wake_.notify_one();
  }
}

void TaskRuntime::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return !queue_.empty(); });
    --idle_;
    auto task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    task();
    task = nullptr;  // release captures outside the lock
    lock.lock();
  }
}

}  // namespace fw
