// The event loop of GLib's default main context, as the framework sees it.
#pragma once

#include <memory>

#include "framework/event_loop.hpp"

namespace fw::gtk {

std::shared_ptr<EventLoop> main_context_loop();

}  // namespace fw::gtk
