#pragma once
// The application handle that command entries receive (call.app()), played
// by the desktop shell: its dialogs, folders and the program's end. The same
// object is the shell's registered state, through which the shell's own
// command entries reach its windows.
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "commands/app_handle.hpp"
#include "platform/app.hpp"
#include "shell/launch.hpp"

namespace vontrel::shell {

class ShellAppHandle final : public commands::AppHandle {
 public:
  // `launch`: the run's launch state; it outlives the handle.
  explicit ShellAppHandle(const LaunchState& launch) : launch_(launch) {}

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
  std::function<bool()> window_closed_check(std::string_view label) override;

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

  const LaunchState& launch_;
  platform::App* app_ = nullptr;
  MainWindowDialog dialog_{*this};
  MainWindowSaveDialog save_dialog_{*this};
};

}  // namespace vontrel::shell
