#pragma once
// Test helper: asks an X window to close as a window manager's close button
// does (WM_DELETE_WINDOW), on the display named by $DISPLAY.
#include <string>

namespace vontrel::testing {

// False when the display or the window id cannot be used.
bool request_window_close(const std::string& window_id);

}  // namespace vontrel::testing
