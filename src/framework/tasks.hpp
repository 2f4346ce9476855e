// Task runtime: spawned tasks run detached on a small pool of worker threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace fw {

class TaskRuntime {
 public:
  explicit TaskRuntime(std::size_t max_workers = 0);  // 0: one per core, at least 2
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;
  ~TaskRuntime();

  // Queues the task; nobody waits for it. A task never waits behind another
  // while fewer than max_workers workers exist: workers start on demand.
  void spawn(std::function<void()> task);

 private:
  void work();
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::size_t max_workers_;
  std::size_t workers_ = 0;
  std::size_t idle_ = 0;
};

}  // namespace fw
