/*
 * Takes the shell from created to ready in a fixed sequence and serves its main window afterwards.
 * app_setup makes and marks the window, then runs the path and server hooks it was handed; a
 * failure in the window steps returns before either hook runs. The mark's callback later leads a
 * second start of the same folder into activate_main_window, which works on the same LaunchState
 * as set-up. Command routing and close handling are separate entry points.
 */
#include "shell/setup.hpp"

#include <algorithm>

#include "platform/core/paths.hpp"
#include "platform/instance.hpp"
#include "shell/window_commands.hpp"

namespace vontrel::shell {

namespace fs = std::filesystem;

fs::path folder_webview_data_dir(const fs::path& local_data_dir, std::string_view folder_key) {
  return local_data_dir / "database-folders" / std::string(folder_key);
}

fs::path app_resource_dir(const platform::App& app) {
  if (auto dir = app.resource_dir()) return *dir;
  if (auto working = platform::current_folder()) return *working;
  return ".";
}

// The flag is set under the lock but the server starts outside it, so a slow start does not hold
// the mutex. A second caller returns at once, even while the first is still starting. An empty
// start_server still uses up the one start.
void start_api_server_once(AppState& state, const std::function<void()>& start_server) {
  {
    std::lock_guard lock(state.mutex);
    if (state.server_started) return;
    state.server_started = true;
  }
  if (start_server) start_server();
}

void self_kiosk_relaunch(platform::Window& main_window, LaunchState& launch, bool self_kiosk) {
  if (!self_kiosk) return;
  // The flag is set before the event goes out, so a page that reacts by asking for the launch
  // state already finds it changed.
  launch.set_self_kiosk_flag();
  (void)main_window.eval_script("window.dispatchEvent(new Event('vontrel-self-kiosk-launch'))");
}

void activate_main_window(platform::App& app, LaunchState& launch, bool self_kiosk) {
  auto main = app.window(main_window_label);
  if (!main) return;
  auto minimized = main->is_minimized();
  // A failed query counts as not minimized; showing and focusing go on either way.
  if (minimized && *minimized) (void)main->unminimize();
  (void)main->show();
  (void)main->set_focus();
  self_kiosk_relaunch(*main, launch, self_kiosk);
}

Result<void> app_setup(platform::App& app, const SetupServices& services) {
  LaunchState& launch = *services.launch;
  // 1. A non-default folder gets a main window with web storage of its own.
  if (!is_default_database_folder(launch.options(), services.style, services.default_folder)) {
    auto configs = app.window_configs();
    auto it = std::find_if(configs.begin(), configs.end(),
                           [](const platform::WindowConfig& c) { return c.label == main_window_label; });
    if (it == configs.end()) return fail("Main window configuration is missing");
    auto local = app.local_data_dir();
    if (!local) return std::unexpected(local.error());
    // Working on a copy of the configured entry keeps its label, title and size; only the storage
    // folder is replaced.
    platform::WindowConfig config = *it;
    config.data_dir = folder_webview_data_dir(*local, database_folder_key(launch.options().folder, services.style));
    auto built = app.create_window(config);
    if (!built) return std::unexpected(built.error());
  }

  // 2. Prepare the main window and mark it for second starts of this folder.
  if (auto main = app.window(main_window_label)) {
    if (auto guarded = main->guard_keyboard_menu(); !guarded) return guarded;
    std::string key = database_folder_key(launch.options().folder, services.style);
    // The callback keeps references to app and launch, so both must outlive the mark, whose
    // ownership passes to the window below.
    auto mark = platform::mark_instance_window(
        services.runtime_dir, key, [&app, &launch](bool self_kiosk) { activate_main_window(app, launch, self_kiosk); });
    if (!mark) return std::unexpected(mark.error());
    main->keep_until_destroyed(std::shared_ptr<platform::InstanceMark>(std::move(*mark)));
    // The remote-support helper starts on its own, never awaited; with no
    // main window there is nothing it could be launched for.
    if (services.launch_support_helper) services.launch_support_helper(app_resource_dir(app));
  }

  // 3. The main database path of the run.
  if (services.init_db_paths) services.init_db_paths();

  // 4. The local HTTP API server, once.
  if (AppState* state = app.state().find<AppState>()) start_api_server_once(*state, services.start_server);

  // 5. Kiosk modes run full screen with the focus in the page.
  if (launch.launch_flags_present()) {
    // With no main window, or when one of these calls fails, set-up still succeeds: the results
    // are dropped on purpose of staying usable in a normal window.
    if (auto main = app.window(main_window_label)) {
      (void)main->unmaximize();
      (void)main->set_fullscreen(true);
      (void)main->set_focus();
    }
  }
  return {};
}

void main_window_event_handler(platform::App& app, platform::Window& window, platform::WindowEvent event) {
  if (event == platform::WindowEvent::close_requested && window.label() == main_window_label)
    close_second_display_window(app);
}

bool invoke_dispatch(platform::Invocation call, const platform::InvokeHandler& remote_support,
                     const platform::InvokeHandler& main_dispatcher) {
  static constexpr std::string_view remote_prefix = "windows_support_";
  const platform::InvokeHandler& target = call.name.starts_with(remote_prefix) ? remote_support : main_dispatcher;
  // An empty target yields false without trying the other handler.
  return target ? target(std::move(call)) : false;
}

}  // namespace vontrel::shell
