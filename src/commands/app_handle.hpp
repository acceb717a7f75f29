#pragma once
// The application handle that command entries receive from the shell: the
// few shell operations the commands of this layer call. The shell implements
// it; the command layer never sees a window or a web view.
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "commands/file_dialog.hpp"
#include "shared/error.hpp"

namespace vontrel::commands {

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Closes the second-display window (and the browsers that show its page
  // outside the program). Never fails; does nothing when it is not open.
  virtual void close_second_display_window() = 0;
  // True when the program was started in the POS-ME / self-kiosk mode.
  virtual bool launch_flags_present() const = 0;
  // Asks the shell to end the application with `exit_code`. When the shell
  // cannot take the request it cleans up and ends the process itself.
  // Safe from any thread.
  virtual void request_exit(int exit_code) = 0;
  // The folder the program reads its resource files from, when known.
  virtual std::optional<std::filesystem::path> resource_dir() const { return std::nullopt; }
  // The native open-file dialog, owned by the main window, through which
  // the user picks a database file. Without a shell there is no main window
  // to own it, and the choice is refused as such.
  virtual OpenFileDialog& database_file_dialog();
  // The native save-file dialog, owned by the main window; without a shell
  // there is no main window to own it.
  virtual SaveFileDialog& save_file_dialog();
  // The user's Downloads folder, through the shell's path resolver.
  virtual Result<std::filesystem::path> download_dir() const;
  // The native folder dialog, owned by the main window; none when the user
  // closed it without a choice.
  virtual std::optional<std::filesystem::path> choose_folder(std::string_view title);
  // The native save dialog, owned by the main window, proposing
  // `default_name`; none when the user closed it without a choice.
  virtual std::optional<std::filesystem::path> choose_save_file(std::string_view title,
                                                                const std::vector<FileFilter>& filters,
                                                                std::string_view default_name);
  // Opens the file in the program the desktop associates with its kind; an
  // Err when no program took it.
  virtual Result<void> open_with_associated_program(const std::filesystem::path& file);
  // A check, safe from any thread, that answers true once the window now
  // labelled `label` has closed. Without a shell no window closes: none.
  virtual std::function<bool()> window_closed_check(std::string_view label);
};

}  // namespace vontrel::commands
