#pragma once
// The shell's side of the command layer: the application handle that command
// entries receive, and the entries of the main window family, in the command
// layer's entry shape. They need the shell's windows, which the command
// layer's own handle does not expose, so they are bound here, with the
// program.
#include <span>

#include "commands/app_handle.hpp"
#include "commands/dispatcher.hpp"
#include "platform/app.hpp"
#include "shell/launch.hpp"

namespace vontrel::app {

class ShellAppHandle final : public commands::AppHandle {
 public:
  // `launch`: the run's launch state; it outlives the handle.
  explicit ShellAppHandle(const shell::LaunchState& launch) : launch_(launch) {}

  // Set by the set-up hook, before any page can call a command.
  void attach(platform::App* app) { app_ = app; }
  platform::App* shell() const { return app_; }

  void close_second_display_window() override;
  bool launch_flags_present() const override;
  void request_exit(int exit_code) override;
  std::optional<std::filesystem::path> resource_dir() const override;
  commands::OpenFileDialog& database_file_dialog() override;
  Result<std::filesystem::path> download_dir() const override;
  std::optional<std::filesystem::path> choose_folder(std::string_view title) override;
  std::optional<std::filesystem::path> choose_save_file(std::string_view title,
                                                        const std::vector<commands::FileFilter>& filters,
                                                        std::string_view default_name) override;
  Result<void> open_with_associated_program(const std::filesystem::path& file) override;
  commands::SaveFileDialog& save_file_dialog() override { return save_dialog_; }

 private:
  class MainWindowDialog final : public commands::OpenFileDialog {
   public:
    explicit MainWindowDialog(const ShellAppHandle& owner) : owner_(owner) {}
    bool main_window_available() override;
    std::optional<std::filesystem::path> choose_file(std::string_view title,
                                                     const std::vector<commands::FileFilter>& filters) override;

   private:
    const ShellAppHandle& owner_;
  };

  class MainWindowSaveDialog final : public commands::SaveFileDialog {
   public:
    explicit MainWindowSaveDialog(ShellAppHandle& owner) : owner_(owner) {}
    bool main_window_available() override;
    std::optional<std::filesystem::path> choose_save_path(std::string_view title, const commands::FileFilter& filter,
                                                          std::string_view suggested_name) override;

   private:
    ShellAppHandle& owner_;
  };

  const shell::LaunchState& launch_;
  platform::App* app_ = nullptr;
  MainWindowDialog dialog_{*this};
  MainWindowSaveDialog save_dialog_{*this};
};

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
std::span<const commands::CommandBinding> shell_command_bindings();

}  // namespace vontrel::app
