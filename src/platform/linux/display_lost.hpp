#pragma once
// The display going away (the X server ended, the session logged out):
// GTK's own answer ends the process on the spot, leaving what the run made
// behind. This puts the program's answer in its place: `ending` runs (on the
// thread that met the loss; it must not touch GTK) and the process then ends
// with status 0, as at a stop signal.
//
// The X library calls its handler with nothing of the caller's, so the one
// hand-over is kept for the process: there is one display connection.
#include <functional>

namespace vontrel::platform::gtk {

// Once GTK holds its display; a later call replaces `ending`.
void on_display_lost(std::function<void()> ending);

}  // namespace vontrel::platform::gtk
