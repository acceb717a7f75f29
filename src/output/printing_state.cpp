/*
 * Gives a state the system's spooler by default, and a dialog that reports no main window until
 * one is attached.
 */
#include "output/printing_state.hpp"

namespace vontrel::output {
namespace {

class NoMainWindowPdfDialog final : public commands::SaveFileDialog {
 public:
  bool main_window_available() override { return false; }
  std::optional<std::filesystem::path> choose_save_path(std::string_view, const commands::FileFilter&,
                                                        std::string_view) override {
    return std::nullopt;
  }
};

}  // namespace

PrintingState::PrintingState() : spooler_(platform::system_printing()) {}

commands::SaveFileDialog& PrintingState::save_dialog() const {
  static NoMainWindowPdfDialog none;
  // Loaded once, so the pointer tested is the one used even if another thread attaches a dialog
  // meanwhile.
  commands::SaveFileDialog* attached = save_dialog_.load();
  return attached != nullptr ? *attached : none;
}

}  // namespace vontrel::output
