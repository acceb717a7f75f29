#include "app/shell_commands.hpp"

#include <nlohmann/json.hpp>

#include <cstdlib>

#include <fmt/format.h>

#include "commands/arg_types.hpp"
#include "commands/own_origin.hpp"
#include "http_api/api_state.hpp"
#include "shell/launch.hpp"
#include "shell/setup.hpp"
#include "shell/webview2_runtime.hpp"
#include "shell/window_commands.hpp"

namespace vontrel::app {

namespace {

using commands::CommandCall;

platform::App* shell_of(CommandCall& call) { return static_cast<ShellAppHandle&>(call.app()).shell(); }

Json ok_reply() { return Json{{"ok", true}}; }

Result<double> number_arg(const Json& value) {
  if (!value.is_number()) return fail(fmt::format("invalid type: {}, expected f64", value.type_name()));
  return value.get<double>();
}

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
  auto zoom = call.required("zoom", number_arg);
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

constexpr auto sync = commands::EntryKind::sync;

const commands::CommandBinding bindings[] = {
    {"app_activate", sync, plain_window_entry<shell::app_activate>},
    {"app_api_port", sync, app_api_port_entry},
    {"app_get_webview2_runtime_status", sync, app_get_webview2_runtime_status_entry},
    {"app_is_maximized", sync, app_is_maximized_entry},
    {"app_minimize", sync, plain_window_entry<shell::app_minimize>},
    {"app_platform", sync, app_platform_entry},
    {"app_set_cursor_visible", sync, app_set_cursor_visible_entry},
    {"app_set_display_zoom", sync, app_set_display_zoom_entry},
    {"app_set_fullscreen", sync, app_set_fullscreen_entry},
    {"app_set_webview2_use_shared", sync, app_set_webview2_use_shared_entry},
    {"app_start_dragging", sync, plain_window_entry<shell::app_start_dragging>},
    {"app_toggle_maximize", sync, plain_window_entry<shell::app_toggle_maximize>},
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
  if (owner_.app_ == nullptr) return std::nullopt;
  auto main = owner_.app_->window(shell::main_window_label);
  return owner_.app_->dialogs().save_file(std::string(title), {filter.name, filter.extensions},
                                          std::string(suggested_name), main.get());
}

std::span<const commands::CommandBinding> shell_command_bindings() { return bindings; }

}  // namespace vontrel::app
