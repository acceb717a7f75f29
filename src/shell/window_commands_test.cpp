#include "shell/window_commands.hpp"

#include <gtest/gtest.h>

#include "platform/fake_app.hpp"

namespace vontrel::shell {
namespace {

using platform::FakeApp;
using Log = std::vector<std::string>;

TEST(WindowCommands, WithoutMainWindowNothingHappens) {
  FakeApp app;
  auto other = app.add_window("second-display");
  app_activate(app);
  app_minimize(app);
  app_toggle_maximize(app);
  app_set_fullscreen(app, true);
  app_start_dragging(app);
  EXPECT_TRUE(app_set_cursor_visible(app, false));
  auto state = app_is_maximized(app);
  EXPECT_FALSE(state.maximized);
  EXPECT_FALSE(state.fullscreen);
  auto zoom = app_set_display_zoom(app, 1.5);
  ASSERT_FALSE(zoom);
  EXPECT_EQ(zoom.error().message, "Main window not found");
  EXPECT_TRUE(other->log.empty());
}

TEST(WindowCommands, OperationsInOrder) {
  struct Case {
    const char* name;
    std::function<void(FakeApp&)> run;
    Log expected;
  };
  const Case cases[] = {
      {"activate", [](FakeApp& a) { app_activate(a); }, {"show", "unminimize", "set_focus"}},
      {"minimize", [](FakeApp& a) { app_minimize(a); }, {"minimize"}},
      {"toggle restored", [](FakeApp& a) { app_toggle_maximize(a); }, {"is_maximized", "maximize"}},
      {"fullscreen off", [](FakeApp& a) { app_set_fullscreen(a, false); }, {"set_fullscreen false", "maximize"}},
      {"drag", [](FakeApp& a) { app_start_dragging(a); }, {"start_dragging"}},
      {"cursor", [](FakeApp& a) { (void)app_set_cursor_visible(a, false); }, {"set_cursor_visible false"}},
      {"zoom", [](FakeApp& a) { (void)app_set_display_zoom(a, 0.3); }, {"set_zoom 0.3"}},
  };
  for (const Case& c : cases) {
    FakeApp app;
    auto main = app.add_window("main");
    c.run(app);
    EXPECT_EQ(main->log, c.expected) << c.name;
  }
}

TEST(WindowCommands, ToggleRestoresAMaximizedWindow) {
  FakeApp app;
  auto main = app.add_window("main");
  main->maximized = true;
  app_toggle_maximize(app);
  EXPECT_EQ(main->log, (Log{"is_maximized", "unmaximize"}));
  EXPECT_FALSE(main->maximized);
  main->log.clear();
  main->failing = {"is_maximized"};
  app_toggle_maximize(app);
  EXPECT_EQ(main->log, (Log{"is_maximized", "maximize"}));
}

TEST(WindowCommands, FullscreenCoversTheMonitor) {
  FakeApp app;
  auto main = app.add_window("main");
  main->monitor = platform::Monitor{1920, -10, 1280, 1024};
  app_set_fullscreen(app, true);
  EXPECT_EQ(main->log, (Log{"unmaximize", "set_fullscreen true", "current_monitor", "set_position 1920 -10",
                            "set_size 1280 1024", "set_focus"}));
}

TEST(WindowCommands, FullscreenWithoutKnownMonitorStillFocuses) {
  FakeApp app;
  auto main = app.add_window("main");
  main->failing = {"current_monitor", "unmaximize"};
  app_set_fullscreen(app, true);
  EXPECT_EQ(main->log, (Log{"unmaximize", "set_fullscreen true", "current_monitor", "set_focus"}));
}

TEST(WindowCommands, StateAndFailures) {
  FakeApp app;
  auto main = app.add_window("main");
  main->maximized = true;
  main->fullscreen = true;
  auto state = app_is_maximized(app);
  EXPECT_TRUE(state.maximized);
  EXPECT_TRUE(state.fullscreen);
  main->failing = {"is_fullscreen", "set_cursor_visible", "set_zoom"};
  EXPECT_FALSE(app_is_maximized(app).fullscreen);
  auto cursor = app_set_cursor_visible(app, true);
  ASSERT_FALSE(cursor);
  EXPECT_EQ(cursor.error().message, "set_cursor_visible failed");
  auto zoom = app_set_display_zoom(app, 4);
  ASSERT_FALSE(zoom);
  EXPECT_EQ(zoom.error().message, "set_zoom failed");
}

TEST(WindowCommands, PlatformIsTheRealOne) { EXPECT_EQ(app_platform(), "linux"); }

}  // namespace
}  // namespace vontrel::shell
