/*
 * Supplies the answers an application handle gives when no shell overrides them. Choices come back
 * empty, as if the user had picked nothing, while operations that need the desktop return an error
 * text.
 */
#include "commands/app_handle.hpp"

namespace vontrel::commands {

namespace fs = std::filesystem;

namespace {

// Since choose_file gives the same empty result as a cancelled dialog, main_window_available is
// what lets a caller tell a missing window from a user who chose nothing.
class NoMainWindowDialog final : public OpenFileDialog {
 public:
  bool main_window_available() override { return false; }
  std::optional<fs::path> choose_file(std::string_view, const std::vector<FileFilter>&) override {
    return std::nullopt;
  }
};

class NoMainWindowSaveDialog final : public SaveFileDialog {
 public:
  bool main_window_available() override { return false; }
  std::optional<fs::path> choose_save_path(std::string_view, const FileFilter&, std::string_view) override {
    return std::nullopt;
  }
};

}  // namespace

SaveFileDialog& AppHandle::save_file_dialog() {
  // One stateless object serves all handles and lives until the program ends, so the returned
  // reference does not depend on the handle's lifetime.
  static NoMainWindowSaveDialog dialog;
  return dialog;
}

OpenFileDialog& AppHandle::database_file_dialog() {
  static NoMainWindowDialog dialog;
  return dialog;
}

Result<fs::path> AppHandle::download_dir() const { return fail("The Downloads folder could not be found."); }

std::optional<fs::path> AppHandle::choose_folder(std::string_view) { return std::nullopt; }

std::optional<fs::path> AppHandle::choose_save_file(std::string_view, const std::vector<FileFilter>&,
                                                    std::string_view) {
  return std::nullopt;
}

Result<void> AppHandle::open_with_associated_program(const fs::path&) {
  return fail("No program is associated with the file");
}

// The result is an empty function, which must be tested before it is called;
// CommandCall::window_caller does so and then runs the job without a caller.
std::function<bool()> AppHandle::window_closed_check(std::string_view) { return {}; }

}  // namespace vontrel::commands
