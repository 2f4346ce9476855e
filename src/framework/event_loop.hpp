// The main thread's event loop as plug-ins see it. The window system's layer
// implements it, so a plug-in never calls that system itself.
#pragma once

#include <chrono>
#include <functional>

#include "framework/os/handle.hpp"

namespace fw {

class EventLoop {
 public:
  using SourceId = unsigned;

  virtual ~EventLoop() = default;
  // Calls `on_ready` on the loop's thread whenever `handle` is readable, has
  // hung up or failed, until it returns false or the watch is cancelled.
  virtual SourceId watch_readable(os::NativeHandle handle, std::function<bool()> on_ready) = 0;
  // Calls `fire` once on the loop's thread after `delay`, unless cancelled.
  virtual SourceId run_after(std::chrono::milliseconds delay, std::function<void()> fire) = 0;
  // Ends a watch or a timer that is still pending; also from inside its own call.
  virtual void cancel(SourceId id) = 0;
  // Queues `work` for the loop's thread, from any thread; false once the loop
  // has ended and the work would never run.
  virtual bool post(std::function<void()> work) = 0;
};

}  // namespace fw
