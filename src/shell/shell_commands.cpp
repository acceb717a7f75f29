/*
 * Binds the shell's command names to entry functions that turn a page's call into work on the
 * shell and a JSON reply. An entry reads its arguments, reaches shared state through the call,
 * then resolves or rejects; longer work goes to run_blocking, which takes the call over, so
 * whatever the job needs is fetched beforehand. The remote-support commands that run the helper
 * share one function that checks the calling window first. command_bindings hands out the finished
 * table.
 */
#include "shell/command_bindings.hpp"

#include <nlohmann/json.hpp>

#include "commands/arg_types.hpp"
#include "http_api/api_state.hpp"
#include "localdb/local_db.hpp"
#include "localdb/pos_db_paths.hpp"
#include "platform/core/paths.hpp"
#include "platform/core/service_manager.hpp"
#include "records/localdb_requests.hpp"
#include "records/replies.hpp"
#include "shell/agent_service_control.hpp"
#include "shell/app_handle.hpp"
#include "shell/helper_runner.hpp"
#include "shell/launch.hpp"
#include "shell/second_display_window.hpp"
#include "shell/setup.hpp"
#include "shell/startup_shortcuts.hpp"
#include "shell/webview2_runtime.hpp"
#include "shell/welcome_media.hpp"
#include "shell/window_commands.hpp"
#include "shell/windows_support.hpp"

namespace vontrel::shell {

namespace {

using commands::CommandCall;

// The shell once its set-up hook has run; none before.
platform::App* shell_of(CommandCall& call) { return call.state<ShellAppHandle>().shell(); }

Json ok_reply() { return Json{{"ok", true}}; }

// Both the status query and the preference change reply through this function, so the page reads
// one shape from either.
Json status_json(const Webview2RuntimeStatus& status) {
  Json j = Json::object();
  j["installed"] = status.installed;
  j["useShared"] = status.use_shared;
  j["path"] = status.path;
  return j;
}

// Window commands without a shell (no window yet) behave as without a main
// window.
template <void (*Body)(platform::App&)>
void plain_window_entry(CommandCall call) {
  // Body is a template argument rather than a parameter, so each instantiation is a plain function
  // taking only the call and fits the binding table. Body returns nothing, so the reply is ok
  // whether or not there was a shell to act on.
  if (platform::App* app = shell_of(call)) Body(*app);
  call.resolve(ok_reply());
}

void app_set_fullscreen_entry(CommandCall call) {
  // The argument is checked before the shell is looked up, so a missing or malformed value is
  // rejected even while there is no window.
  auto fullscreen = call.required("fullscreen", commands::bool_arg);
  if (!fullscreen) return call.reject(fullscreen.error().message);
  if (platform::App* app = shell_of(call)) app_set_fullscreen(*app, *fullscreen);
  call.resolve(ok_reply());
}

void app_is_maximized_entry(CommandCall call) {
  // Without a shell the reply carries the default values of WindowStateReply instead of an error.
  WindowStateReply state;
  if (platform::App* app = shell_of(call)) state = app_is_maximized(*app);
  Json reply = Json::object();
  reply["ok"] = true;
  reply["maximized"] = state.maximized;
  reply["fullscreen"] = state.fullscreen;
  call.resolve(reply);
}

void app_set_cursor_visible_entry(CommandCall call) {
  auto visible = call.required("visible", commands::bool_arg);
  if (!visible) return call.reject(visible.error().message);
  if (platform::App* app = shell_of(call)) {
    // Unlike the full-screen command, this one passes a failure of the window call on to the page.
    if (auto done = app_set_cursor_visible(*app, *visible); !done) return call.reject(done.error().message);
  }
  call.resolve(ok_reply());
}

void app_set_display_zoom_entry(CommandCall call) {
  auto zoom = call.required("zoom", commands::number_arg);
  if (!zoom) return call.reject(zoom.error().message);
  platform::App* app = shell_of(call);
  // Zoom is stricter than the other window commands: a missing shell is an error here, not a quiet
  // ok.
  if (app == nullptr) return call.reject("Main window not found");
  if (auto done = app_set_display_zoom(*app, *zoom); !done) return call.reject(done.error().message);
  call.resolve(ok_reply());
}

void app_api_port_entry(CommandCall call) {
  // An unavailable port reaches the page as a rejection with the error's own text, not as a
  // placeholder number.
  auto port = http_api::app_api_port(call.state<http_api::ApiState>().published);
  if (!port) return call.reject(port.error().message);
  call.resolve(Json(*port));
}

void app_platform_entry(CommandCall call) { call.resolve(Json(app_platform())); }

void app_get_webview2_runtime_status_entry(CommandCall call) { call.resolve(status_json(webview2_runtime_status())); }

void app_set_webview2_use_shared_entry(CommandCall call) {
  auto use_shared = call.required("useShared", commands::bool_arg);
  if (!use_shared) return call.reject(use_shared.error().message);
  auto status = store_webview2_preference(*use_shared);
  // A failed store rejects the call; otherwise the reply is the status that the store step
  // returned, which saves the page a second query.
  if (!status) return call.reject(status.error().message);
  call.resolve(status_json(*status));
}

// Waits for the published port; until one is bound, the same text as
// app_api_port, never a guessed port that another program may hold.
Result<std::uint16_t> published_port(const http_api::PublishedPort& published) {
  // This call serves only for its error; the number handed back is read from the published port
  // itself.
  auto port = http_api::app_api_port(published);
  if (!port) return std::unexpected(port.error());
  return published.port();
}

void app_open_second_display_entry(CommandCall call) {
  platform::App* app = shell_of(call);
  if (app == nullptr) return call.reject(no_secondary_monitor);
  // The state is looked up here because call is given away by the std::move below. The job then
  // holds the shell pointer and references to the registered objects, not to the call, so those
  // objects must outlive it.
  const http_api::ApiState& api = call.state<http_api::ApiState>();
  SecondDisplayOpenGuard& guard = call.state<SecondDisplayOpenGuard>();
  std::move(call).run_blocking(
      [app, &api, &guard]() -> Result<Json> {
        SecondDisplayOpening opening;
        // The port is supplied as a callback rather than a value, so it is looked up when the
        // opening asks for it, not when the command arrives.
        opening.wait_for_port = [&api] { return published_port(api.published); };
        opening.token = api.page_token;
        opening.guard = &guard;
        if (auto opened = open_second_display(*app, opening); !opened) return std::unexpected(opened.error());
        return ok_reply();
      },
      "{}");
}

void app_ensure_roraru_agent_service_entry(CommandCall call) {
  std::move(call).run_blocking(
      []() -> Result<Json> {
        // The manager is created inside the job and lives until the reply has been built from its
        // result.
        auto manager = platform::user_service_manager();
        return records::to_json(roraru_agent_service_ensure(*manager));
      },
      "Roraru Agent service check failed: {}");
}

// Remote support answers only the main window; anything else (the second
// display, a page that is not a window) is refused before the helper runs.
bool called_from_main_window(const CommandCall& call) {
  // A call without a window label is refused just like one with a different label.
  auto label = call.window_label();
  return label && *label == main_window_label;
}

// Shared path of the status, enable, disable, open and provision commands. The window rule comes
// first, then the helper folder, and only then the job; both checks must precede run_blocking,
// since afterwards the call can no longer be rejected from here.
void run_windows_helper_for_window(CommandCall call, std::string command, std::optional<Json> payload) {
  if (!called_from_main_window(call)) return call.reject(remote_support_main_only);
  auto folder = windows_support_folder(call.app().resource_dir());
  if (!folder) return call.reject(folder.error().message);
  std::move(call).run_blocking(
      [folder = *folder, command = std::move(command), payload = std::move(payload)]() -> Result<Json> {
        return run_windows_helper_command(folder, command, payload);
      },
      [](std::string) -> Result<Json> { return fail(std::string(windows_helper_worker_stopped)); });
}

void windows_support_status_entry(CommandCall call) {
  // The window rule is repeated here because the not-installed answer below would otherwise go out
  // before run_windows_helper_for_window could apply it.
  if (!called_from_main_window(call)) return call.reject(remote_support_main_only);
  auto folder = windows_support_folder(call.app().resource_dir());
  if (!folder) return call.reject(folder.error().message);
  // A helper that is not installed is a normal status, so the call resolves rather than rejects,
  // and no helper process is needed to say so.
  if (!windows_helper_manifest_present(*folder)) return call.resolve(windows_helper_not_installed_status());
  run_windows_helper_for_window(std::move(call), "status", std::nullopt);
}

void windows_support_set_enabled_entry(CommandCall call) {
  auto enabled = call.required("enabled", commands::bool_arg);
  if (!enabled) return call.reject(enabled.error().message);
  // One page command maps to two helper commands: true runs "enable" and false runs "disable",
  // both without a payload.
  run_windows_helper_for_window(std::move(call), *enabled ? "enable" : "disable", std::nullopt);
}

void windows_support_open_entry(CommandCall call) {
  run_windows_helper_for_window(std::move(call), "open", std::nullopt);
}

// Lets the enrollment through as raw JSON without a type check of its own, which leaves judging
// its form to validate_windows_enrollment.
Result<Json> any_json_arg(const Json& value) { return value; }

void windows_support_provision_entry(CommandCall call) {
  auto enrollment = call.required("enrollment", any_json_arg);
  if (!enrollment) return call.reject(enrollment.error().message);
  // The enrollment's form is checked before the window rule.
  if (auto valid = validate_windows_enrollment(*enrollment); !valid) return call.reject(valid.error().message);
  // The very value that passed validation is moved on as the helper's payload.
  run_windows_helper_for_window(std::move(call), "provision", std::move(*enrollment));
}

// No helper command is run here, so this entry does its own window and folder checks instead of
// using the shared path.
void windows_support_open_source_entry(CommandCall call) {
  if (!called_from_main_window(call)) return call.reject(remote_support_main_only);
  auto folder = windows_support_folder(call.app().resource_dir());
  if (!folder) return call.reject(folder.error().message);
  if (auto opened = open_windows_helper_folder(*folder); !opened) return call.reject(opened.error().message);
  // A default-constructed Json is null, so success carries no data.
  call.resolve(Json());
}

void ardenoacc_list_ips_entry(CommandCall call) {
  std::move(call).run_blocking([]() -> Result<Json> { return list_ipv4_addresses(); }, "{}");
}

// Used by both the status and the remove command. The leading true is fixed because failures are
// rejected before this point.
Json shortcut_status_json(const ShortcutStatus& status) {
  return records::to_json(records::ShortcutStatusReply{true, status.exists, status.path});
}

void app_get_pos_me_startup_shortcut_status_entry(CommandCall call) {
  auto status = kiosk_startup_shortcut_status(user_shortcut_folders());
  if (!status) return call.reject(status.error().message);
  call.resolve(shortcut_status_json(*status));
}

void app_remove_pos_me_startup_shortcut_entry(CommandCall call) {
  // The reply describes the shortcut as the removal reports it, in the same form as the status
  // query.
  auto status = remove_kiosk_startup_shortcut(user_shortcut_folders());
  if (!status) return call.reject(status.error().message);
  call.resolve(shortcut_status_json(*status));
}

void app_create_pos_me_shortcut_entry(CommandCall call) {
  auto location = call.required("location", commands::text_arg);
  if (!location) return call.reject(location.error().message);
  // The database folder is read before the call is moved away, and the job gets its own copy of
  // the path.
  std::filesystem::path folder = localdb::pos_db_folder(call.state<localdb::LocalDb>());
  std::move(call).run_blocking(
      [location = std::move(*location), folder]() -> Result<Json> {
        auto path = create_kiosk_shortcut(user_shortcut_folders(), location, platform::executable_path(), folder);
        if (!path) return std::unexpected(path.error());
        return records::to_json(records::PathReply{true, *path});
      },
      "Windows shortcut task failed: {}");
}

// The welcome media dialogs have no owner window and no starting folder.
void resolve_picked(CommandCall& call, const std::optional<std::filesystem::path>& chosen) {
  // No choice is a resolved reply with the flags false and true and no path; a chosen path swaps
  // the flags. The page must therefore look at the reply, as a dismissed dialog is not a
  // rejection.
  if (!chosen) return call.resolve(records::to_json(records::SavedFileReply{false, true, std::nullopt}));
  call.resolve(records::to_json(records::SavedFileReply{true, false, localdb::path_text(*chosen)}));
}

void app_select_pos_me_welcome_file_entry(CommandCall call) {
  platform::App* app = shell_of(call);
  // Without a shell there is nothing to show a dialog with, so the page gets the same reply as
  // when nothing was picked.
  if (app == nullptr) return resolve_picked(call, std::nullopt);
  resolve_picked(call, app->dialogs().pick_file(welcome_file_dialog_title, welcome_media_filters(), nullptr));
}

void app_select_pos_me_welcome_folder_entry(CommandCall call) {
  platform::App* app = shell_of(call);
  if (app == nullptr) return resolve_picked(call, std::nullopt);
  resolve_picked(call, app->dialogs().pick_folder(welcome_folder_dialog_title, nullptr));
}

void app_launch_executable_entry(CommandCall call) {
  // The whole request object is converted at once, so a malformed one is rejected before anything
  // is launched.
  auto req = call.required("req", records::read_from_value<records::LaunchExecutableRequest>);
  if (!req) return call.reject(req.error().message);
  auto launched = launch_executable(req->path);
  // The path in the reply comes from the launch result, not from the request, and the process id
  // is converted to the reply's 32-bit field.
  if (!launched) return call.reject(launched.error().message);
  call.resolve(
      records::to_json(records::LaunchReply{true, launched->path, static_cast<std::uint32_t>(launched->process_id)}));
}

constexpr auto sync = commands::EntryKind::sync;
constexpr auto async = commands::EntryKind::async;

// Entries are kept in name order. Each one that hands its work to run_blocking is marked async,
// and a new one should follow suit. The names beginning with "windows_support_" matter beyond this
// table: invoke_dispatch routes on that prefix, so renaming one can send its calls to the other
// handler.
const commands::CommandBinding bindings[] = {
    {"app_activate", sync, plain_window_entry<app_activate>},
    {"app_api_port", sync, app_api_port_entry},
    {"app_create_pos_me_shortcut", async, app_create_pos_me_shortcut_entry},
    {"app_ensure_roraru_agent_service", async, app_ensure_roraru_agent_service_entry},
    {"app_get_pos_me_startup_shortcut_status", sync, app_get_pos_me_startup_shortcut_status_entry},
    {"app_get_webview2_runtime_status", sync, app_get_webview2_runtime_status_entry},
    {"app_is_maximized", sync, app_is_maximized_entry},
    {"app_launch_executable", sync, app_launch_executable_entry},
    {"app_minimize", sync, plain_window_entry<app_minimize>},
    {"app_open_second_display", async, app_open_second_display_entry},
    {"app_platform", sync, app_platform_entry},
    {"app_remove_pos_me_startup_shortcut", sync, app_remove_pos_me_startup_shortcut_entry},
    {"app_select_pos_me_welcome_file", sync, app_select_pos_me_welcome_file_entry},
    {"app_select_pos_me_welcome_folder", sync, app_select_pos_me_welcome_folder_entry},
    {"app_set_cursor_visible", sync, app_set_cursor_visible_entry},
    {"app_set_display_zoom", sync, app_set_display_zoom_entry},
    {"app_set_fullscreen", sync, app_set_fullscreen_entry},
    {"app_set_webview2_use_shared", sync, app_set_webview2_use_shared_entry},
    {"app_start_dragging", sync, plain_window_entry<app_start_dragging>},
    {"app_toggle_maximize", sync, plain_window_entry<app_toggle_maximize>},
    {"ardenoacc_list_ips", async, ardenoacc_list_ips_entry},
    {"windows_support_open", async, windows_support_open_entry},
    {"windows_support_open_source", async, windows_support_open_source_entry},
    {"windows_support_provision", async, windows_support_provision_entry},
    {"windows_support_set_enabled", async, windows_support_set_enabled_entry},
    {"windows_support_status", async, windows_support_status_entry},
};

}  // namespace

// The span only points at the table, which has static storage, so it stays valid for the life of
// the program.
std::span<const commands::CommandBinding> command_bindings() { return bindings; }

}  // namespace vontrel::shell
