#pragma once
// What the shell runs once its windows exist: the set-up hook, the window
// event handler, the routing of command calls, and the start of the local
// HTTP API server (at most once per process).
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

#include "platform/app.hpp"
#include "platform/bridge.hpp"
#include "platform/window.hpp"
#include "shared/error.hpp"
#include "shell/launch.hpp"
#include "shell/windows_support.hpp"

namespace vontrel::shell {

// The application state registered with the shell.
struct AppState {
  std::mutex mutex;
  bool server_started = false;
};

struct SetupServices {
  PathStyle style = native_path_style;
  std::string default_folder;
  // Where the instance lock and the main window's hand-over socket live.
  std::filesystem::path runtime_dir;
  // The run's launch state (required; it outlives the shell).
  LaunchState* launch = nullptr;
  // Fixes the main database path of the run.
  std::function<void()> init_db_paths;
  // Starts the local HTTP API server; returns at once, the server runs for
  // the life of the program.
  std::function<void()> start_server;
  // Starts the remote-support helper's launch from the resource folder and
  // returns at once; the launch is never awaited.
  std::function<void(const std::filesystem::path& resource_dir)> launch_support_helper =
      [](const std::filesystem::path& resource_dir) { spawn_windows_helper_launch(resource_dir); };
};

// The web-view data folder of a database folder other than the default one:
// <local data folder>/database-folders/<folder key>.
std::filesystem::path folder_webview_data_dir(const std::filesystem::path& local_data_dir, std::string_view folder_key);

// The program's resource folder as the shell reports it; else the working
// folder; else ".". Never fails.
std::filesystem::path app_resource_dir(const platform::App& app);

// Starts the server unless AppState says it was started already.
void start_api_server_once(AppState& state, const std::function<void()>& start_server);

Result<void> app_setup(platform::App& app, const SetupServices& services);

// Closing "main" closes the second display too; the close itself goes on.
void main_window_event_handler(platform::App& app, platform::Window& window, platform::WindowEvent event);

// Names beginning with "windows_support_" (exact bytes) go to the
// remote-support handler, every other name to the main dispatcher. A missing
// handler handles nothing.
bool invoke_dispatch(platform::Invocation call, const platform::InvokeHandler& remote_support,
                     const platform::InvokeHandler& main_dispatcher);

// A second start reached the running main window: bring it to the front and,
// for a self-kiosk start, switch to self-kiosk mode and tell the page.
void activate_main_window(platform::App& app, LaunchState& launch, bool self_kiosk);
void self_kiosk_relaunch(platform::Window& main_window, LaunchState& launch, bool self_kiosk);

}  // namespace vontrel::shell
