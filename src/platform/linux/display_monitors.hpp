#pragma once
// The display's monitors as the windows are placed on them.
#include <gtk/gtk.h>

#include <optional>
#include <vector>

#include "platform/window.hpp"

namespace vontrel::platform::gtk {

// Monitors in physical pixels, in the display's order. On X11 the server's
// own list: monitors that `xrandr --setmonitor` defines without an output
// of their own (a wide screen split in two) count as well, which GDK's list
// leaves out.
std::vector<Monitor> display_monitors(GdkDisplay* display);

// The monitor of `monitors` that holds most of the rectangle; none when it
// touches none of them.
std::optional<Monitor> monitor_holding(const std::vector<Monitor>& monitors, const GdkRectangle& r);

}  // namespace vontrel::platform::gtk
