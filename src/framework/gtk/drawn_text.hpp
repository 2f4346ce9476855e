// Page texts that the engine hands to GTK to draw (tooltips, script dialogs,
// validation messages, option and suggestion lists) are shortened on the way:
// GTK lays a long text out on the main thread, and a few hundred thousand
// characters keep the window busy for seconds. The engine offers no hook for
// most of these, so the GTK calls it makes are wrapped in this executable.
#pragma once

namespace fw::gtk {

// Referenced by the window code so that the wrappers are linked in.
void keep_drawn_text_bounds();

}  // namespace fw::gtk
