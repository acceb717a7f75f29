#include "platform/window_closed.hpp"

#include <gtest/gtest.h>

#include "platform/fake_app.hpp"

namespace vontrel::platform {
namespace {

// The check follows the window that was open when it was made: closed, or
// replaced by another under its label, it has gone; never open, it has gone
// from the start.
TEST(WindowClosedCheck, TellsTheWindowByWhatItIsNotByItsLabel) {
  FakeApp app;
  app.add_window("main");
  app.add_window("report");
  auto main = window_closed_check(app, "main");
  auto report = window_closed_check(app, "report");
  auto never = window_closed_check(app, "second-display");
  EXPECT_FALSE(main());
  EXPECT_FALSE(report());
  EXPECT_TRUE(never());

  app.windows.erase("report");
  EXPECT_TRUE(report());
  app.add_window("report");
  EXPECT_TRUE(report()) << "a window opened again under the label is another one";

  app.add_window("second-display");
  EXPECT_TRUE(never());
  EXPECT_FALSE(main());
}

}  // namespace
}  // namespace vontrel::platform
