#pragma once
// Native dialogs. Each call blocks the calling thread until the user closes
// the dialog; it may be called from any thread (a blocking-pool job, the
// command handler).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vontrel::platform {

class Window;

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot: "sqlite", "zip"
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // The chosen file, or none when the user closed the dialog.
  virtual std::optional<std::filesystem::path> pick_file(const std::string& title,
                                                         const std::vector<FileFilter>& filters, Window* owner) = 0;
  virtual std::optional<std::filesystem::path> pick_folder(const std::string& title, Window* owner) = 0;
  // The save dialog proposing `default_name`; it asks before replacing a
  // file. None when the user closed it.
  virtual std::optional<std::filesystem::path> save_file(const std::string& title,
                                                         const std::vector<FileFilter>& filters,
                                                         const std::string& default_name, Window* owner) = 0;
};

// The start-up error box: error icon, one OK button, no owner window. Without
// a display the text goes to the error output as "<title>: <text>".
void show_error_message_box(const std::string& title, const std::string& text);

}  // namespace vontrel::platform
