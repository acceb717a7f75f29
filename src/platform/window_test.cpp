#include "platform/window.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/fake_app.hpp"

namespace vontrel::platform {
namespace {

// Every handed-off operation, as a caller reaches it through Window.
struct Operation {
  std::string name;
  std::function<Result<void>(Window&)> call;
};

template <class T>
Result<void> outcome_of(const Result<T>& result) {
  if (!result) return std::unexpected(result.error());
  return {};
}

std::vector<Operation> operations() {
  return {
      {"show", [](Window& w) { return w.show(); }},
      {"unminimize", [](Window& w) { return w.unminimize(); }},
      {"set_focus", [](Window& w) { return w.set_focus(); }},
      {"minimize", [](Window& w) { return w.minimize(); }},
      {"maximize", [](Window& w) { return w.maximize(); }},
      {"unmaximize", [](Window& w) { return w.unmaximize(); }},
      {"is_maximized", [](Window& w) { return outcome_of(w.is_maximized()); }},
      {"is_minimized", [](Window& w) { return outcome_of(w.is_minimized()); }},
      {"is_fullscreen", [](Window& w) { return outcome_of(w.is_fullscreen()); }},
      {"set_fullscreen", [](Window& w) { return w.set_fullscreen(true); }},
      {"current_monitor", [](Window& w) { return outcome_of(w.current_monitor()); }},
      {"available_monitors", [](Window& w) { return outcome_of(w.available_monitors()); }},
      {"set_position", [](Window& w) { return w.set_position(10, 20); }},
      {"set_size", [](Window& w) { return w.set_size(800, 600); }},
      {"start_dragging", [](Window& w) { return w.start_dragging(); }},
      {"set_cursor_visible", [](Window& w) { return w.set_cursor_visible(false); }},
      {"set_zoom", [](Window& w) { return w.set_zoom(1.5); }},
      {"eval_script", [](Window& w) { return w.eval_script("1"); }},
      {"close", [](Window& w) { return w.close(); }},
      {"guard_keyboard_menu", [](Window& w) { return w.guard_keyboard_menu(); }},
  };
}

TEST(WindowHandOff, EachOperationReachesALiveWindowOnce) {
  for (const Operation& op : operations()) {
    FakeWindow window("main");
    window.monitors = std::vector<Monitor>{};
    auto done = op.call(window);
    EXPECT_TRUE(done) << op.name << ": " << (done ? "" : done.error().message);
    ASSERT_EQ(window.log.size(), 1u) << op.name;
    EXPECT_EQ(window.log[0].substr(0, window.log[0].find(' ')), op.name);
  }
}

TEST(WindowHandOff, ADestroyedWindowRefusesEachOperationWithoutRunningIt) {
  for (const Operation& op : operations()) {
    FakeWindow window("second-display");
    window.destroyed = true;
    auto done = op.call(window);
    ASSERT_FALSE(done) << op.name;
    EXPECT_EQ(done.error().message, "The window second-display is closed") << op.name;
    EXPECT_TRUE(window.log.empty()) << op.name;
  }
}

TEST(WindowHandOff, AnswersAndFailuresOfTheStepComeBackUnchanged) {
  FakeWindow window("main");
  window.maximized = true;
  window.monitor = Monitor{.x = 1920, .y = 0, .width = 1024, .height = 768};
  auto maximized = window.is_maximized();
  ASSERT_TRUE(maximized);
  EXPECT_TRUE(*maximized);
  auto monitor = window.current_monitor();
  ASSERT_TRUE(monitor);
  EXPECT_EQ(*monitor, window.monitor);

  window.failing.insert("set_zoom");
  auto zoom = window.set_zoom(2);
  ASSERT_FALSE(zoom);
  EXPECT_EQ(zoom.error().message, "set_zoom failed");
}

}  // namespace
}  // namespace vontrel::platform
