#pragma once

namespace fw {

enum class RunEvent {
  Ready,          // after the setup hook succeeded
  ExitRequested,  // the last window closed or a signal asked for it
  Exit,           // delivered once as the event loop ends, before clean-up
};

}  // namespace fw
