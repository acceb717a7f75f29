/*
 * Sends one table of window commands through the dispatcher twice: first while no app is attached
 * to the handle, then with a fake app that holds a main window. The fixture registers the handle
 * as program state before either round, so the commands must notice an attachment made afterwards.
 * Replies are compared in both rounds, the window's own call log in the second.
 */
#include "shell/command_bindings.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/test_support.hpp"
#include "platform/fake_app.hpp"
#include "shell/app_handle.hpp"
#include "shell/launch.hpp"
#include "shell/window_commands.hpp"

namespace vontrel::shell {
namespace {

using commands::testing::ok;
using commands::testing::rejected;

// The shell's window commands reach the shell through the handle registered
// as program state, whatever handle the dispatcher's services carry.
class ShellCommands : public commands::testing::DispatcherFixture {
 protected:
  // Registration waits for the constructor body: the base is built before `handle`, which exists
  // once the body runs.
  ShellCommands() : DispatcherFixture({command_bindings()}) { state.add(handle); }

  LaunchState launch{{"/srv/shop", false}, {"vontrel"}};
  ShellAppHandle handle{launch};
  platform::FakeApp fake;
};

struct WindowCase {
  std::string name;
  Json payload;
  commands::InvokeReply before_attach;
  commands::InvokeReply attached;
  std::vector<std::string> window_log;
};

TEST_F(ShellCommands, WindowCommandsActOnTheAttachedShellsMainWindow) {
  const std::vector<WindowCase> cases = {
      {"app_is_maximized",
       Json::object(),
       ok(R"({"ok":true,"maximized":false,"fullscreen":false})"),
       ok(R"({"ok":true,"maximized":true,"fullscreen":false})"),
       {"is_maximized", "is_fullscreen"}},
      {"app_set_display_zoom",
       {{"zoom", 1.5}},
       rejected("Main window not found"),
       ok(R"({"ok":true})"),
       {"set_zoom 1.5"}},
      {"app_minimize", Json::object(), ok(R"({"ok":true})"), ok(R"({"ok":true})"), {"minimize"}},
      {"app_set_cursor_visible",
       {{"visible", false}},
       ok(R"({"ok":true})"),
       ok(R"({"ok":true})"),
       {"set_cursor_visible false"}},
      {"app_set_fullscreen",
       {{"fullscreen", false}},
       ok(R"({"ok":true})"),
       ok(R"({"ok":true})"),
       {"set_fullscreen false", "maximize"}},
  };
  for (const WindowCase& c : cases) EXPECT_EQ(call(c.name, c.payload), c.before_attach) << c.name;

  auto main = fake.add_window(std::string(main_window_label));
  // Differs from the `false` answered before attaching, so a `true` reply must come from this
  // window.
  main->maximized = true;
  handle.attach(&fake);
  for (const WindowCase& c : cases) {
    // Emptied so that the comparison covers this case's calls alone, in order; leaving fullscreen,
    // for instance, must log two.
    main->log.clear();
    EXPECT_EQ(call(c.name, c.payload), c.attached) << c.name;
    EXPECT_EQ(main->log, c.window_log) << c.name;
  }
}

}  // namespace
}  // namespace vontrel::shell
