/*
 * Lists a display's monitors in physical pixels and picks the one a rectangle overlaps most. The X
 * server's RandR list is tried first, and GDK's serves when that is unavailable or empty. The
 * rectangle must be in the same physical pixels as the list.
 */
#include "platform/linux/display_monitors.hpp"

#ifdef GDK_WINDOWING_X11
#include <X11/extensions/Xrandr.h>
#include <gdk/gdkx.h>
#endif

#include <algorithm>

namespace vontrel::platform::gtk {

std::vector<Monitor> display_monitors(GdkDisplay* display) {
  std::vector<Monitor> found;
  if (display == nullptr) return found;
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(display)) {
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    int major = 0, minor = 0;
    // XRRGetMonitors came with RandR 1.5; an older server gets GDK's list below.
    if (XRRQueryVersion(x, &major, &minor) && (major > 1 || (major == 1 && minor >= 5))) {
      int count = 0;
      XRRMonitorInfo* info = XRRGetMonitors(x, DefaultRootWindow(x), True, &count);
      for (int i = 0; info != nullptr && i < count; ++i)
        found.push_back(Monitor{info[i].x, info[i].y, static_cast<std::uint32_t>(info[i].width),
                                static_cast<std::uint32_t>(info[i].height)});
      if (info != nullptr) XRRFreeMonitors(info);
      if (!found.empty()) return found;
    }
  }
#endif
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    if (m == nullptr) continue;
    GdkRectangle r{};
    gdk_monitor_get_geometry(m, &r);
    // GDK's geometry is in logical pixels: 1920x1080 at scale 2 becomes 3840x2160.
    int scale = gdk_monitor_get_scale_factor(m);
    found.push_back(Monitor{r.x * scale, r.y * scale, static_cast<std::uint32_t>(r.width * scale),
                            static_cast<std::uint32_t>(r.height * scale)});
  }
  return found;
}

std::optional<Monitor> monitor_holding(const std::vector<Monitor>& monitors, const GdkRectangle& r) {
  std::optional<Monitor> best;
  long long best_area = 0;
  for (const Monitor& m : monitors) {
    long long left = std::max<long long>(m.x, r.x), top = std::max<long long>(m.y, r.y);
    // Summed in 64 bits, as a negative x plus an unsigned width could wrap.
    long long right = std::min<long long>(static_cast<long long>(m.x) + m.width, static_cast<long long>(r.x) + r.width);
    long long bottom = std::min<long long>(static_cast<long long>(m.y) + m.height,
                                           static_cast<long long>(r.y) + r.height);
    long long area = right > left && bottom > top ? (right - left) * (bottom - top) : 0;
    // Strictly greater, so the earlier monitor wins a tie and an area of 0 picks none. With
    // monitors 1920 wide side by side, a rectangle from x 1500 to 2500 covers 420 and 580 columns:
    // the second wins.
    if (area > best_area) {
      best_area = area;
      best = m;
    }
  }
  return best;
}

}  // namespace vontrel::platform::gtk
