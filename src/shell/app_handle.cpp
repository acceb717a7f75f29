/*
 * Answers the command layer's requests by passing them to the desktop shell's app object, which is
 * null until it is attached. Methods that use the object check for it first and otherwise do
 * nothing, return an empty value, use the base class or end the process. The nested dialog classes
 * refer back to the handle and read its app pointer at call time, so they can be built before it
 * is set.
 */
#include "shell/app_handle.hpp"

#include <cstdlib>

#include "platform/core/associated_program.hpp"
#include "platform/window_closed.hpp"
#include "shell/second_display_window.hpp"
#include "shell/setup.hpp"
#include "shell/window_commands.hpp"

namespace vontrel::shell {

void ShellAppHandle::close_second_display_window() {
  // The qualification is needed: the bare name would find this member function, not the free one.
  if (app_ != nullptr) shell::close_second_display_window(*app_);
}

bool ShellAppHandle::launch_flags_present() const { return launch_.launch_flags_present(); }

void ShellAppHandle::request_exit(int exit_code) {
  // With no app to ask, the process ends right here; std::exit does not return.
  if (app_ != nullptr)
    app_->exit(exit_code);
  else
    std::exit(exit_code);
}

std::optional<std::filesystem::path> ShellAppHandle::resource_dir() const {
  if (app_ == nullptr) return std::nullopt;
  return app_resource_dir(*app_);
}

commands::OpenFileDialog& ShellAppHandle::database_file_dialog() { return dialog_; }

Result<std::filesystem::path> ShellAppHandle::download_dir() const {
  // Naming the class calls the base version; an unqualified call would come back here without end.
  if (app_ == nullptr) return commands::AppHandle::download_dir();
  return app_->download_dir();
}

std::optional<std::filesystem::path> ShellAppHandle::choose_folder(std::string_view title) {
  if (app_ == nullptr) return std::nullopt;
  // Kept in a local so that the window pointer lent to the dialog stays valid until the dialog
  // returns.
  auto main = app_->window(main_window_label);
  return app_->dialogs().pick_folder(std::string(title), main.get());
}

std::optional<std::filesystem::path> ShellAppHandle::choose_save_file(std::string_view title,
                                                                      const std::vector<commands::FileFilter>& filters,
                                                                      std::string_view default_name) {
  if (app_ == nullptr) return std::nullopt;
  auto main = app_->window(main_window_label);
  // The command layer and the platform have separate filter types, so name and extensions are
  // carried over one by one.
  std::vector<platform::FileFilter> native;
  for (const auto& f : filters) native.push_back({f.name, f.extensions});
  return app_->dialogs().save_file(std::string(title), native, std::string(default_name), main.get());
}

Result<void> ShellAppHandle::open_with_associated_program(const std::filesystem::path& file) {
  return platform::open_with_associated_program(file);
}

std::function<bool()> ShellAppHandle::window_closed_check(std::string_view label) {
  // This is an empty function, not one that answers false; calling it would throw, so the caller
  // has to test it first.
  if (app_ == nullptr) return {};
  return platform::window_closed_check(*app_, label);
}

bool ShellAppHandle::MainWindowDialog::main_window_available() {
  return owner_.app_ != nullptr && owner_.app_->window(main_window_label) != nullptr;
}

std::optional<std::filesystem::path> ShellAppHandle::MainWindowDialog::choose_file(
    std::string_view title, const std::vector<commands::FileFilter>& filters) {
  if (owner_.app_ == nullptr) return std::nullopt;
  auto main = owner_.app_->window(main_window_label);
  std::vector<platform::FileFilter> native;
  for (const auto& f : filters) native.push_back({f.name, f.extensions});
  return owner_.app_->dialogs().pick_file(std::string(title), native, main.get());
}

bool ShellAppHandle::MainWindowSaveDialog::main_window_available() {
  return owner_.app_ != nullptr && owner_.app_->window(main_window_label) != nullptr;
}

std::optional<std::filesystem::path> ShellAppHandle::MainWindowSaveDialog::choose_save_path(
    std::string_view title, const commands::FileFilter& filter, std::string_view suggested_name) {
  // Saving goes through the owner's non-const method, which is why this class holds a plain
  // reference where the open dialog has a const one.
  return owner_.choose_save_file(title, {filter}, suggested_name);
}

}  // namespace vontrel::shell
