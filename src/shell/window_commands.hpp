#pragma once
// The bodies of the main window commands. Each acts on the window labelled
// "main", takes no window argument, and does nothing (still answering ok)
// when there is no such window; a failed window operation is skipped and the
// next one runs. The command table's entries read the named arguments and
// call these with the shell's application handle.
#include <string>

#include "platform/app.hpp"
#include "shared/error.hpp"

namespace vontrel::shell {

inline constexpr const char* main_window_label = "main";

struct WindowStateReply {
  bool maximized = false;
  bool fullscreen = false;
};

void app_activate(platform::App& app);  // show, unminimize, focus
void app_minimize(platform::App& app);
void app_toggle_maximize(platform::App& app);  // restore when maximized, else maximize
void app_set_fullscreen(platform::App& app, bool fullscreen);
WindowStateReply app_is_maximized(platform::App& app);
void app_start_dragging(platform::App& app);
// Rejected with the shell's error text when the change is refused.
Result<void> app_set_cursor_visible(platform::App& app, bool visible);
// "Main window not found" without a main window; the shell's text when the
// zoom cannot be set. The factor is passed through unchanged.
Result<void> app_set_display_zoom(platform::App& app, double zoom);
// The platform the program runs on: "linux" here, "windows" on Windows.
std::string app_platform();

// Closes the window labelled "second-display" when it is open, and stops
// web browsers that show the second display page.
void close_second_display_window(platform::App& app);

}  // namespace vontrel::shell
