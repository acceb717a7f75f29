// The previous-version database dialog through the program's composed
// dispatcher and its shell handle, with the platform's dialogs played by the
// fake application.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/program_commands.hpp"
#include "commands/test_support.hpp"
#include "platform/fake_app.hpp"
#include "shell/app_handle.hpp"
#include "shell/launch.hpp"

namespace vontrel::app {
namespace {

using commands::testing::ok;

TEST(V5DatabaseDialog, CancelAndChoiceThroughTheShellHandle) {
  auto table = program_command_table();
  ASSERT_TRUE(table) << table.error().message;
  shell::LaunchState launch(shell::LaunchOptions{"/tmp/shop", false}, {"vontrel"});
  shell::ShellAppHandle handle(launch);
  platform::FakeApp fake;
  fake.add_window("main");
  handle.attach(&fake);
  shared::BlockingPool pool{1};
  commands::PoolRuntime runtime{pool, pool};
  StateRegistry state;
  commands::CommandDispatcher dispatcher(commands::CommandServices{&runtime, &handle, &state}, std::move(*table));

  auto select = [&] {
    commands::testing::Probe probe("app_select_vontrel_v5_database");
    EXPECT_TRUE(dispatcher.dispatch(probe.request));
    // Answered inside the dispatcher's call.
    EXPECT_TRUE(probe.ready());
    return probe.answer();
  };
  fake.fake_dialogs.next = std::nullopt;
  EXPECT_EQ(select(), ok(R"({"ok":false,"canceled":true,"path":null})"));
  fake.fake_dialogs.next = std::filesystem::path("/srv/old shop/VONTREL.FDB");
  EXPECT_EQ(select(), ok(R"({"ok":true,"canceled":false,"path":"/srv/old shop/VONTREL.FDB"})"));
}

}  // namespace
}  // namespace vontrel::app
