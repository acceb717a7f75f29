#include "app/shell_commands.hpp"

#include <nlohmann/json.hpp>

#include <cstdlib>

#include "commands/arg_types.hpp"
#include "commands/own_origin.hpp"
#include "http_api/api_state.hpp"
#include "localdb/local_db.hpp"
#include "localdb/pos_db_paths.hpp"
#include "platform/core/paths.hpp"
#include "platform/core/service_manager.hpp"
#include "records/localdb_requests.hpp"
#include "records/replies.hpp"
#include "shell/agent_service_control.hpp"
#include "shell/helper_runner.hpp"
#include "platform/core/associated_program.hpp"
#include "shell/launch.hpp"
#include "shell/second_display_window.hpp"
#include "shell/setup.hpp"
#include "shell/startup_shortcuts.hpp"
#include "shell/webview2_runtime.hpp"
#include "shell/welcome_media.hpp"
#include "shell/window_commands.hpp"
#include "shell/windows_support.hpp"

namespace vontrel::app {

namespace {

using commands::CommandCall;

platform::App* shell_of(CommandCall& call) { return static_cast<ShellAppHandle&>(call.app()).shell(); }

Json ok_reply() { return Json{{"ok", true}}; }

Json status_json(const shell::Webview2RuntimeStatus& status) {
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
  if (platform::App* app = shell_of(call)) Body(*app);
  call.resolve(ok_reply());
}

void app_set_fullscreen_entry(CommandCall call) {
  auto fullscreen = call.required("fullscreen", commands::bool_arg);
  if (!fullscreen) return call.reject(fullscreen.error().message);
  if (platform::App* app = shell_of(call)) shell::app_set_fullscreen(*app, *fullscreen);
  call.resolve(ok_reply());
}

void app_is_maximized_entry(CommandCall call) {
  shell::WindowStateReply state;
  if (platform::App* app = shell_of(call)) state = shell::app_is_maximized(*app);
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
    if (auto done = shell::app_set_cursor_visible(*app, *visible); !done) return call.reject(done.error().message);
  }
  call.resolve(ok_reply());
}

void app_set_display_zoom_entry(CommandCall call) {
  auto zoom = call.required("zoom", commands::number_arg);
  if (!zoom) return call.reject(zoom.error().message);
  platform::App* app = shell_of(call);
  if (app == nullptr) return call.reject("Main window not found");
  if (auto done = shell::app_set_display_zoom(*app, *zoom); !done) return call.reject(done.error().message);
  call.resolve(ok_reply());
}

void app_api_port_entry(CommandCall call) {
  auto port = http_api::app_api_port(call.state<http_api::ApiState>().published);
  if (!port) return call.reject(port.error().message);
  call.resolve(Json(*port));
}

void app_platform_entry(CommandCall call) { call.resolve(Json(shell::app_platform())); }

void app_get_webview2_runtime_status_entry(CommandCall call) {
  call.resolve(status_json(shell::webview2_runtime_status()));
}

void app_set_webview2_use_shared_entry(CommandCall call) {
  auto use_shared = call.required("useShared", commands::bool_arg);
  if (!use_shared) return call.reject(use_shared.error().message);
  auto status = shell::store_webview2_preference(*use_shared);
  if (!status) return call.reject(status.error().message);
  call.resolve(status_json(*status));
}

// Waits for the published port; until one is bound, the same text as
// app_api_port, never a guessed port that another program may hold.
Result<std::uint16_t> published_port(const http_api::PublishedPort& published) {
  auto port = http_api::app_api_port(published);
  if (!port) return std::unexpected(port.error());
  return published.port();
}

void app_open_second_display_entry(CommandCall call) {
  platform::App* app = shell_of(call);
  if (app == nullptr) return call.reject(shell::no_secondary_monitor);
  const http_api::ApiState& api = call.state<http_api::ApiState>();
  shell::SecondDisplayOpenGuard& guard = call.state<shell::SecondDisplayOpenGuard>();
  std::move(call).run_blocking(
      [app, &api, &guard]() -> Result<Json> {
        shell::SecondDisplayOpening opening;
        opening.wait_for_port = [&api] { return published_port(api.published); };
        opening.token = api.page_token;
        opening.guard = &guard;
        if (auto opened = shell::open_second_display(*app, opening); !opened) return std::unexpected(opened.error());
        return ok_reply();
      },
      "{}");
}

void app_ensure_roraru_agent_service_entry(CommandCall call) {
  std::move(call).run_blocking(
      []() -> Result<Json> {
        auto manager = platform::user_service_manager();
        return records::to_json(shell::roraru_agent_service_ensure(*manager));
      },
      "Roraru Agent service check failed: {}");
}

// Remote support answers only the main window; anything else (the second
// display, a page that is not a window) is refused before the helper runs.
bool called_from_main_window(const CommandCall& call) {
  auto label = call.window_label();
  return label && *label == shell::main_window_label;
}

void run_windows_helper_for_window(CommandCall call, std::string command, std::optional<Json> payload) {
  if (!called_from_main_window(call)) return call.reject(shell::remote_support_main_only);
  auto folder = shell::windows_support_folder(call.app().resource_dir());
  if (!folder) return call.reject(folder.error().message);
  std::move(call).run_blocking(
      [folder = *folder, command = std::move(command), payload = std::move(payload)]() -> Result<Json> {
        return shell::run_windows_helper_command(folder, command, payload);
      },
      [](std::string) -> Result<Json> { return fail(std::string(shell::windows_helper_worker_stopped)); });
}

void windows_support_status_entry(CommandCall call) {
  if (!called_from_main_window(call)) return call.reject(shell::remote_support_main_only);
  auto folder = shell::windows_support_folder(call.app().resource_dir());
  if (!folder) return call.reject(folder.error().message);
  if (!shell::windows_helper_manifest_present(*folder)) return call.resolve(shell::windows_helper_not_installed_status());
  run_windows_helper_for_window(std::move(call), "status", std::nullopt);
}

void windows_support_set_enabled_entry(CommandCall call) {
  auto enabled = call.required("enabled", commands::bool_arg);
  if (!enabled) return call.reject(enabled.error().message);
  run_windows_helper_for_window(std::move(call), *enabled ? "enable" : "disable", std::nullopt);
}

void windows_support_open_entry(CommandCall call) { run_windows_helper_for_window(std::move(call), "open", std::nullopt); }

Result<Json> any_json_arg(const Json& value) { return value; }

void windows_support_provision_entry(CommandCall call) {
  auto enrollment = call.required("enrollment", any_json_arg);
  if (!enrollment) return call.reject(enrollment.error().message);
  // The enrollment's form is checked before the window rule.
  if (auto valid = shell::validate_windows_enrollment(*enrollment); !valid) return call.reject(valid.error().message);
  run_windows_helper_for_window(std::move(call), "provision", std::move(*enrollment));
}

void windows_support_open_source_entry(CommandCall call) {
  if (!called_from_main_window(call)) return call.reject(shell::remote_support_main_only);
  auto folder = shell::windows_support_folder(call.app().resource_dir());
  if (!folder) return call.reject(folder.error().message);
  if (auto opened = shell::open_windows_helper_folder(*folder); !opened) return call.reject(opened.error().message);
  call.resolve(Json());
}

void ardenoacc_list_ips_entry(CommandCall call) {
  std::move(call).run_blocking([]() -> Result<Json> { return shell::list_ipv4_addresses(); }, "{}");
}

Json shortcut_status_json(const shell::ShortcutStatus& status) {
  return records::to_json(records::ShortcutStatusReply{true, status.exists, status.path});
}

void app_get_pos_me_startup_shortcut_status_entry(CommandCall call) {
  auto status = shell::kiosk_startup_shortcut_status(shell::user_shortcut_folders());
  if (!status) return call.reject(status.error().message);
  call.resolve(shortcut_status_json(*status));
}

void app_remove_pos_me_startup_shortcut_entry(CommandCall call) {
  auto status = shell::remove_kiosk_startup_shortcut(shell::user_shortcut_folders());
  if (!status) return call.reject(status.error().message);
  call.resolve(shortcut_status_json(*status));
}

void app_create_pos_me_shortcut_entry(CommandCall call) {
  auto location = call.required("location", commands::text_arg);
  if (!location) return call.reject(location.error().message);
  std::filesystem::path folder = localdb::pos_db_folder(call.state<localdb::LocalDb>());
  std::move(call).run_blocking(
      [location = std::move(*location), folder]() -> Result<Json> {
        auto path = shell::create_kiosk_shortcut(shell::user_shortcut_folders(), location, platform::executable_path(),
                                                 folder);
        if (!path) return std::unexpected(path.error());
        return records::to_json(records::PathReply{true, *path});
      },
      "Windows shortcut task failed: {}");
}

// The welcome media dialogs have no owner window and no starting folder.
void resolve_picked(CommandCall& call, const std::optional<std::filesystem::path>& chosen) {
  if (!chosen) return call.resolve(records::to_json(records::SavedFileReply{false, true, std::nullopt}));
  call.resolve(records::to_json(records::SavedFileReply{true, false, localdb::path_text(*chosen)}));
}

void app_select_pos_me_welcome_file_entry(CommandCall call) {
  platform::App* app = shell_of(call);
  if (app == nullptr) return resolve_picked(call, std::nullopt);
  resolve_picked(call, app->dialogs().pick_file(shell::welcome_file_dialog_title, shell::welcome_media_filters(), nullptr));
}

void app_select_pos_me_welcome_folder_entry(CommandCall call) {
  platform::App* app = shell_of(call);
  if (app == nullptr) return resolve_picked(call, std::nullopt);
  resolve_picked(call, app->dialogs().pick_folder(shell::welcome_folder_dialog_title, nullptr));
}

void app_launch_executable_entry(CommandCall call) {
  auto req = call.required("req", records::read_from_value<records::LaunchExecutableRequest>);
  if (!req) return call.reject(req.error().message);
  auto launched = shell::launch_executable(req->path);
  if (!launched) return call.reject(launched.error().message);
  call.resolve(records::to_json(
      records::LaunchReply{true, launched->path, static_cast<std::uint32_t>(launched->process_id)}));
}

constexpr auto sync = commands::EntryKind::sync;
constexpr auto async = commands::EntryKind::async;

const commands::CommandBinding bindings[] = {
    {"app_activate", sync, plain_window_entry<shell::app_activate>},
    {"app_api_port", sync, app_api_port_entry},
    {"app_create_pos_me_shortcut", async, app_create_pos_me_shortcut_entry},
    {"app_ensure_roraru_agent_service", async, app_ensure_roraru_agent_service_entry},
    {"app_get_pos_me_startup_shortcut_status", sync, app_get_pos_me_startup_shortcut_status_entry},
    {"app_get_webview2_runtime_status", sync, app_get_webview2_runtime_status_entry},
    {"app_is_maximized", sync, app_is_maximized_entry},
    {"app_launch_executable", sync, app_launch_executable_entry},
    {"app_minimize", sync, plain_window_entry<shell::app_minimize>},
    {"app_open_second_display", async, app_open_second_display_entry},
    {"app_platform", sync, app_platform_entry},
    {"app_remove_pos_me_startup_shortcut", sync, app_remove_pos_me_startup_shortcut_entry},
    {"app_select_pos_me_welcome_file", sync, app_select_pos_me_welcome_file_entry},
    {"app_select_pos_me_welcome_folder", sync, app_select_pos_me_welcome_folder_entry},
    {"app_set_cursor_visible", sync, app_set_cursor_visible_entry},
    {"app_set_display_zoom", sync, app_set_display_zoom_entry},
    {"app_set_fullscreen", sync, app_set_fullscreen_entry},
    {"app_set_webview2_use_shared", sync, app_set_webview2_use_shared_entry},
    {"app_start_dragging", sync, plain_window_entry<shell::app_start_dragging>},
    {"app_toggle_maximize", sync, plain_window_entry<shell::app_toggle_maximize>},
    {"ardenoacc_list_ips", async, ardenoacc_list_ips_entry},
    {"windows_support_open", async, windows_support_open_entry},
    {"windows_support_open_source", async, windows_support_open_source_entry},
    {"windows_support_provision", async, windows_support_provision_entry},
    {"windows_support_set_enabled", async, windows_support_set_enabled_entry},
    {"windows_support_status", async, windows_support_status_entry},
};

}  // namespace

void ShellAppHandle::close_second_display_window() {
  if (app_ != nullptr) shell::close_second_display_window(*app_);
}

bool ShellAppHandle::launch_flags_present() const { return launch_.launch_flags_present(); }

void ShellAppHandle::request_exit(int exit_code) {
  if (app_ != nullptr)
    app_->exit(exit_code);
  else
    std::exit(exit_code);
}

std::optional<std::filesystem::path> ShellAppHandle::resource_dir() const {
  if (app_ == nullptr) return std::nullopt;
  return shell::app_resource_dir(*app_);
}

commands::OpenFileDialog& ShellAppHandle::database_file_dialog() { return dialog_; }

Result<std::filesystem::path> ShellAppHandle::download_dir() const {
  if (app_ == nullptr) return commands::AppHandle::download_dir();
  return app_->download_dir();
}

std::optional<std::filesystem::path> ShellAppHandle::choose_folder(std::string_view title) {
  if (app_ == nullptr) return std::nullopt;
  auto main = app_->window(shell::main_window_label);
  return app_->dialogs().pick_folder(std::string(title), main.get());
}

std::optional<std::filesystem::path> ShellAppHandle::choose_save_file(std::string_view title,
                                                                      const std::vector<commands::FileFilter>& filters,
                                                                      std::string_view default_name) {
  if (app_ == nullptr) return std::nullopt;
  auto main = app_->window(shell::main_window_label);
  std::vector<platform::FileFilter> native;
  for (const auto& f : filters) native.push_back({f.name, f.extensions});
  return app_->dialogs().save_file(std::string(title), native, std::string(default_name), main.get());
}

Result<void> ShellAppHandle::open_with_associated_program(const std::filesystem::path& file) {
  return platform::open_with_associated_program(file);
}

bool ShellAppHandle::MainWindowDialog::main_window_available() {
  return owner_.app_ != nullptr && owner_.app_->window(shell::main_window_label) != nullptr;
}

std::optional<std::filesystem::path> ShellAppHandle::MainWindowDialog::choose_file(
    std::string_view title, const std::vector<commands::FileFilter>& filters) {
  if (owner_.app_ == nullptr) return std::nullopt;
  auto main = owner_.app_->window(shell::main_window_label);
  std::vector<platform::FileFilter> native;
  for (const auto& f : filters) native.push_back({f.name, f.extensions});
  return owner_.app_->dialogs().pick_file(std::string(title), native, main.get());
}

bool ShellAppHandle::MainWindowSaveDialog::main_window_available() {
  return owner_.app_ != nullptr && owner_.app_->window(shell::main_window_label) != nullptr;
}

std::optional<std::filesystem::path> ShellAppHandle::MainWindowSaveDialog::choose_save_path(
    std::string_view title, const commands::FileFilter& filter, std::string_view suggested_name) {
  return owner_.choose_save_file(title, {filter}, suggested_name);
}

std::span<const commands::CommandBinding> shell_command_bindings() { return bindings; }

}  // namespace vontrel::app
