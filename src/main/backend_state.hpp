// State the shell shares between the main thread, its tasks and its threads.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "framework/os/child_process.hpp"

namespace shell {

// Managed state: the running backend. Its standard input is the shell's only
// write channel to the backend; every write happens under `mutex`.
struct Backend {
  std::mutex mutex;
  std::optional<fw::os::ChildProcess> child;
};

// The origin of the backend's pages once it has announced itself; never emptied.
struct BackendOrigin {
  std::mutex mutex;
  std::optional<std::string> origin;
};

}  // namespace shell
