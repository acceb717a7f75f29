#include "shell/window_commands.hpp"

#include "shell/second_display_window.hpp"

namespace vontrel::shell {

namespace {

std::shared_ptr<platform::Window> main_window(platform::App& app) { return app.window(main_window_label); }

}  // namespace

void app_activate(platform::App& app) {
  if (auto w = main_window(app)) {
    (void)w->show();
    (void)w->unminimize();
    (void)w->set_focus();
  }
}

void app_minimize(platform::App& app) {
  if (auto w = main_window(app)) (void)w->minimize();
}

void app_toggle_maximize(platform::App& app) {
  auto w = main_window(app);
  if (!w) return;
  auto maximized = w->is_maximized();
  if (maximized && *maximized)
    (void)w->unmaximize();
  else
    (void)w->maximize();
}

void app_set_fullscreen(platform::App& app, bool fullscreen) {
  auto w = main_window(app);
  if (!w) return;
  if (fullscreen) {
    (void)w->unmaximize();
    (void)w->set_fullscreen(true);
    auto monitor = w->current_monitor();
    if (monitor && monitor->has_value()) {
      const platform::Monitor& m = **monitor;
      (void)w->set_position(m.x, m.y);
      (void)w->set_size(m.width, m.height);
    }
    (void)w->set_focus();
  } else {
    (void)w->set_fullscreen(false);
    (void)w->maximize();
  }
}

WindowStateReply app_is_maximized(platform::App& app) {
  WindowStateReply reply;
  if (auto w = main_window(app)) {
    auto maximized = w->is_maximized();
    auto fullscreen = w->is_fullscreen();
    reply.maximized = maximized && *maximized;
    reply.fullscreen = fullscreen && *fullscreen;
  }
  return reply;
}

void app_start_dragging(platform::App& app) {
  if (auto w = main_window(app)) (void)w->start_dragging();
}

Result<void> app_set_cursor_visible(platform::App& app, bool visible) {
  auto w = main_window(app);
  if (!w) return {};
  return w->set_cursor_visible(visible);
}

Result<void> app_set_display_zoom(platform::App& app, double zoom) {
  auto w = main_window(app);
  if (!w) return fail("Main window not found");
  return w->set_zoom(zoom);
}

std::string app_platform() {
#ifdef _WIN32
  return "windows";
#else
  return "linux";
#endif
}

void close_second_display_window(platform::App& app) { close_second_display(app); }

}  // namespace vontrel::shell
