#pragma once
// The desktop shell library, in the order the program starts through it.
// Open first: this file, then setup.hpp.
//   launch: the command line and the database folder; setup: what runs once
//   the windows exist; app_handle: the shell as command entries see it
//   asset_bundle, asset_bundle_format, page_token: the front end served from
//   memory to the web view, and the token its pages get
//   command_bindings (this file), shell_commands, window_commands: the
//   commands; second_display_window, second_display_rules, welcome_media:
//   the customer's window and its media
//   agent_service_control, startup_shortcuts, webview2_runtime,
//   helper_runner, windows_support: the center agent's service, the start-up
//   entry, the web view's runtime choice and the helper programs
//
// The shell's commands, as the program composes them into its dispatcher's
// table. Their entries reach the shell's windows through the ShellAppHandle
// registered as program state, and the API port, the local database and the
// second display's opening guard through the state registry as well.
#include <span>

#include "commands/dispatcher.hpp"

namespace vontrel::shell {

// The main window family: app_activate, app_minimize, app_toggle_maximize,
// app_set_fullscreen, app_is_maximized, app_start_dragging,
// app_set_cursor_visible, app_set_display_zoom, app_api_port, app_platform,
// app_get_webview2_runtime_status, app_set_webview2_use_shared; the second
// display's opening (app_open_second_display), the agent service check
// (app_ensure_roraru_agent_service), the IPv4 list (ardenoacc_list_ips), the
// self-kiosk shortcuts (app_get_pos_me_startup_shortcut_status,
// app_remove_pos_me_startup_shortcut, app_create_pos_me_shortcut), the
// welcome media dialogs (app_select_pos_me_welcome_file,
// app_select_pos_me_welcome_folder) and app_launch_executable.
std::span<const commands::CommandBinding> command_bindings();

}  // namespace vontrel::shell
