/*
 * Keeps one ending for the whole process and has Xlib's fatal I/O error handler run it before the
 * process ends with status 0.
 */
#include "platform/linux/display_lost.hpp"

#include <gtk/gtk.h>

#include <utility>

#include "platform/core/process_end.hpp"

#ifdef GDK_WINDOWING_X11
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#endif

namespace vontrel::platform::gtk {
namespace {

std::function<void()>& display_lost_ending() {
  static std::function<void()> ending;
  return ending;
}

#ifdef GDK_WINDOWING_X11
// Xlib exits the process itself if this handler returns, so the process is ended here.
int display_lost(Display*) {
  if (display_lost_ending()) display_lost_ending()();
  end_process_now(0);
}
#endif

}  // namespace

void on_display_lost(std::function<void()> ending) {
  display_lost_ending() = std::move(ending);
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) XSetIOErrorHandler(&display_lost);
#endif
}

}  // namespace vontrel::platform::gtk
