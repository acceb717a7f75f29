/*
 * Drives the set-up hook, the server start, command routing, window events and activation against
 * FakeApp, with no real windows. The Setup fixture replaces the service hooks with lambdas that
 * append their names to calls, so a test can check which ran and in what order, while each fake
 * window logs the operations it receives. Tests vary the outcome by changing the fixture's
 * services or app before they call app_setup.
 */
#include "shell/setup.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/fake_app.hpp"
#include "shell/window_commands.hpp"
#include "testing/temp_folder.hpp"

namespace vontrel::shell {
namespace {

namespace fs = std::filesystem;
using platform::FakeApp;
using platform::Invocation;

platform::WindowConfig main_config() {
  platform::WindowConfig c;
  c.label = "main";
  c.title = "VONTREL SYSTEM";
  c.width = 1366;
  c.height = 850;
  c.min_width = 1024;
  c.min_height = 700;
  c.page = "index.html";
  return c;
}

class Setup : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test here serves the same non-default folder.
    services.launch = &launch;
    // The fake starts with a configuration but no open window, so a window exists after set-up
    // only if app_setup creates it or the test adds one.
    app.configs = {main_config()};
    app.local_data = root / "local";
    app.registry.add(app_state);
    services.style = PathStyle::posix;
    services.default_folder = "/home/u/lumacrest/vontrel7";
    services.runtime_dir = root;
    services.init_db_paths = [this] { calls.push_back("init_db_paths"); };
    services.start_server = [this] { calls.push_back("start_server"); };
    services.launch_support_helper = [this](const fs::path&) { calls.push_back("launch_support_helper"); };
  }
  // folder_ must stay ahead of root, because members are initialized in declaration order and root
  // reads its path.
  vontrel::testing::TempFolder folder_;
  fs::path root = folder_.path();
  // The Activation test shows that these same arguments leave launch_flags_present false, so the
  // full-screen step stays out of the fixture's tests.
  LaunchState launch{{"/srv/shop2", false}, {"vontrel"}};
  AppState app_state;
  FakeApp app;
  SetupServices services;
  std::vector<std::string> calls;
};

TEST_F(Setup, NonDefaultFolderGetsItsOwnWebStorageAndAMarkedWindow) {
  ASSERT_TRUE(app_setup(app, services));
  ASSERT_EQ(app.created.size(), 1u);
  std::string key = database_folder_key("/srv/shop2", PathStyle::posix);
  EXPECT_EQ(app.created[0].data_dir, root / "local" / "database-folders" / key);
  EXPECT_EQ(app.created[0].title, "VONTREL SYSTEM");
  auto main = app.windows.at("main");
  EXPECT_EQ(main->log.front(), "guard_keyboard_menu");
  EXPECT_EQ(main->kept.size(), 1u);
  EXPECT_TRUE(fs::exists(root / (key + ".sock")));
  // The helper starts inside the main-window step, hence ahead of the database paths and the
  // server.
  EXPECT_EQ(calls, (std::vector<std::string>{"launch_support_helper", "init_db_paths", "start_server"}));
}

TEST_F(Setup, MissingMainConfiguration) {
  // The launch folder is not the default one, so set-up needs a configuration to build the window
  // from and fails without it.
  app.configs.clear();
  auto done = app_setup(app, services);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message, "Main window configuration is missing");
}

TEST_F(Setup, UnknownLocalDataFolderFailsTheHook) {
  app.local_data.reset();
  auto done = app_setup(app, services);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message, "The local data folder is unknown");
}

TEST_F(Setup, DefaultFolderUsesTheConfiguredWindow) {
  // Making the launch folder the default one skips window creation, so the test has to add the
  // window itself.
  services.default_folder = "/srv/shop2";
  app.add_window("main");
  ASSERT_TRUE(app_setup(app, services));
  EXPECT_TRUE(app.created.empty());
  EXPECT_EQ(app.windows.at("main")->log.front(), "guard_keyboard_menu");
}

TEST_F(Setup, WithNoMainWindowTheWindowStepsAndTheSupportHelperAreSkipped) {
  services.default_folder = "/srv/shop2";
  ASSERT_TRUE(app_setup(app, services));
  EXPECT_TRUE(app.created.empty());
  EXPECT_TRUE(app.windows.empty());
  // No window means no instance mark, and so no socket file in the runtime folder.
  EXPECT_FALSE(fs::exists(root / (database_folder_key("/srv/shop2", PathStyle::posix) + ".sock")));
  EXPECT_EQ(calls, (std::vector<std::string>{"init_db_paths", "start_server"}));
}

TEST_F(Setup, KeyboardGuardFailureFailsTheHook) {
  services.default_folder = "/srv/shop2";
  // The guard's own error must come out of the hook unchanged.
  app.add_window("main")->failing = {"guard_keyboard_menu"};
  auto done = app_setup(app, services);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message, "guard_keyboard_menu failed");
}

TEST(StartApiServerOnce, StartsAtMostOnce) {
  AppState state;
  int started = 0;
  start_api_server_once(state, [&] { ++started; });
  start_api_server_once(state, [&] { ++started; });
  EXPECT_EQ(started, 1);
  EXPECT_TRUE(state.server_started);
}

TEST(InvokeDispatch, RemoteSupportPrefixIsExact) {
  // The prefix ends in an underscore and case counts: "windows_support_" alone matches, while
  // "windows_support" is one character short and goes to main.
  const std::pair<const char*, const char*> cases[] = {
      {"windows_support_status", "remote"}, {"windows_support_", "remote"}, {"windows_support", "main"},
      {"Windows_support_status", "main"},   {"app_get_version", "main"},
  };
  for (const auto& [name, expected] : cases) {
    std::string got;
    auto remote = [&](Invocation) {
      got = "remote";
      return true;
    };
    auto main = [&](Invocation) {
      got = "main";
      return true;
    };
    Invocation call;
    call.name = name;
    EXPECT_TRUE(invoke_dispatch(std::move(call), remote, main));
    EXPECT_EQ(got, expected) << name;
  }
  // An empty remote handler gives false even though the main one would accept the call: there is
  // no fallback.
  Invocation call;
  call.name = "windows_support_status";
  EXPECT_FALSE(invoke_dispatch(std::move(call), {}, [](Invocation) { return true; }));
}

TEST(WindowEvents, ClosingMainClosesTheSecondDisplay) {
  FakeApp app;
  auto main = app.add_window("main");
  auto second = app.add_window("second-display");
  // Neither a close of the second window nor a resize of main may touch the second display.
  main_window_event_handler(app, *second, platform::WindowEvent::close_requested);
  main_window_event_handler(app, *main, platform::WindowEvent::resized);
  EXPECT_TRUE(second->log.empty());
  main_window_event_handler(app, *main, platform::WindowEvent::close_requested);
  EXPECT_EQ(second->log, std::vector<std::string>{"close"});
}

TEST(Activation, SecondStartBringsMainForwardAndSwitchesToKiosk) {
  FakeApp app;
  auto main = app.add_window("main");
  main->minimized = true;
  LaunchState launch({"/srv/shop2", false}, {"vontrel"});
  EXPECT_FALSE(launch.launch_flags_present());
  activate_main_window(app, launch, false);
  EXPECT_EQ(main->log, (std::vector<std::string>{"is_minimized", "unminimize", "show", "set_focus"}));
  // The first activation restored the window, so the second log has no unminimize.
  main->log.clear();
  activate_main_window(app, launch, true);
  EXPECT_EQ(main->log,
            (std::vector<std::string>{"is_minimized", "show", "set_focus",
                                      "eval_script window.dispatchEvent(new Event('vontrel-self-kiosk-launch'))"}));
  EXPECT_TRUE(launch.launch_flags_present());
}

}  // namespace
}  // namespace vontrel::shell
