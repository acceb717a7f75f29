/*
 * Sends one client message to a window over an X connection opened for that call alone, and
 * reports whether Xlib could send it, not whether the window closed.
 */
#include "app/x_close_request.hpp"

#include <X11/Xlib.h>

#include <cstdlib>

namespace vontrel::testing {

bool request_window_close(const std::string& window_id) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  char* end = nullptr;
  ::Window window = std::strtoul(window_id.c_str(), &end, 10);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  // Format 32 makes Xlib read the data as longs, hence the atom in l[0].
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  bool sent = XSendEvent(display, window, False, NoEventMask, &event) != 0;
  XFlush(display);
  XCloseDisplay(display);
  return sent;
}

}  // namespace vontrel::testing
