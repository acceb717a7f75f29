#pragma once
// The native open-file dialog as command entries need it (the application
// handle hands it out). The desktop shell provides the real one; tests use a
// double.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vontrel::commands {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

class OpenFileDialog {
 public:
  virtual ~OpenFileDialog() = default;
  // Whether the main window (the dialog's owner) exists.
  virtual bool main_window_available() = 0;
  // Shows the dialog owned by the main window; nothing when it was closed
  // without a choice.
  virtual std::optional<std::filesystem::path> choose_file(std::string_view title,
                                                           const std::vector<FileFilter>& filters) = 0;
};

// The native save-file dialog as command entries and routes need it.
class SaveFileDialog {
 public:
  virtual ~SaveFileDialog() = default;
  // Whether the main window (the dialog's owner) exists.
  virtual bool main_window_available() = 0;
  // Shows the dialog owned by the main window with one file type and a
  // suggested name; nothing when it was closed without a choice.
  virtual std::optional<std::filesystem::path> choose_save_path(std::string_view title, const FileFilter& filter,
                                                                std::string_view suggested_name) = 0;
};

}  // namespace vontrel::commands
