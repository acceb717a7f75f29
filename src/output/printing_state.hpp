#pragma once
// What the printing commands and routes hold for the life of the program:
// the spooler, and the save dialog the print route uses for its save path
// (commands use their call's own).
#include <atomic>
#include <memory>

#include "commands/file_dialog.hpp"
#include "output/webview_print.hpp"
#include "platform/core/printing.hpp"

namespace vontrel::output {

class PrintingState {
 public:
  // The spooler the user's settings name.
  PrintingState();
  explicit PrintingState(std::unique_ptr<platform::Printing> spooler) : spooler_(std::move(spooler)) {}

  platform::Printing& spooler() const { return *spooler_; }

  // The shell's dialog, once it exists; until then there is no main window
  // to own one and the save path says so.
  void attach_save_dialog(commands::SaveFileDialog* dialog) { save_dialog_.store(dialog); }
  commands::SaveFileDialog& save_dialog() const;

  // The hidden web view prints' request numbers and time limits.
  WebPrintCounters web_prints;

 private:
  std::unique_ptr<platform::Printing> spooler_;
  std::atomic<commands::SaveFileDialog*> save_dialog_{nullptr};
};

}  // namespace vontrel::output
