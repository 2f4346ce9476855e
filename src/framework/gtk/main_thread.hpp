// Hands work to the GTK main loop from any thread.
#pragma once

#include <atomic>
#include <functional>

namespace fw::gtk {

// Queued on the default main context; never runs on the calling thread, even
// when the loop is not running yet. False once the loop has ended.
bool post_to_main(std::function<void()> work);

// Set when the event loop has ended: queued work would never run.
void mark_loop_closed();
bool loop_closed();

}  // namespace fw::gtk
