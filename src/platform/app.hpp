#pragma once
// The application handle of the desktop shell: windows by label, window
// creation from a configuration, registered state, the path resolver, dialogs
// and the program's end. The shell hands one to the set-up hook, the command
// handler and the HTTP server; tests use platform/fake_app.hpp.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dialogs.hpp"
#include "platform/window.hpp"
#include "shared/error.hpp"
#include "shared/state_registry.hpp"

namespace vontrel::platform {

struct WindowConfig {
  std::string label;
  std::string title;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t min_width = 0;
  std::uint32_t min_height = 0;
  // Page of the asset bundle the window opens ("index.html"), or a full
  // address ("http://127.0.0.1:3718/...") for a window that shows a page of
  // the local HTTP API.
  std::string page;
  bool create_at_start = true;
  // Web storage of the window's web view; empty means the shell's default.
  std::filesystem::path data_dir;
  // Where the window's top left corner goes (logical units); none: where
  // the system puts it.
  std::optional<std::int32_t> x;
  std::optional<std::int32_t> y;
  // A frame and title bar.
  bool decorations = true;
  bool maximized = false;
  // The web view may save and offer form entries.
  bool general_autofill = true;
  // Script added at document start to this window's pages only, after the
  // shell's own (the API token hand-over of a window that shows a page of
  // the local HTTP API; it checks the page's address itself).
  std::string page_script;
  // The one origin ("scheme://host[:port]") whose pages get the bridge's
  // script, the window's key with it: empty for the asset bundle's; a
  // window that shows a page of the local HTTP API names that API's origin
  // with its bound port, so that no page of another program sees the key.
  std::string bridge_origin;
};

class App {
 public:
  virtual ~App() = default;

  // Null when no window has this label (or it was closed).
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;
  virtual Result<std::shared_ptr<Window>> create_window(const WindowConfig& config) = 0;
  virtual std::vector<WindowConfig> window_configs() const = 0;
  // Every monitor of the display, in the system's order.
  virtual Result<std::vector<Monitor>> monitors() = 0;

  // The program's version, major.minor.patch.
  virtual std::string version() const = 0;
  virtual std::string identifier() const = 0;
  // The folder the program reads its resource files from.
  virtual Result<std::filesystem::path> resource_dir() const = 0;
  // The per-user local data folder of the application.
  virtual Result<std::filesystem::path> local_data_dir() const = 0;
  virtual Result<std::filesystem::path> download_dir() const = 0;

  virtual Dialogs& dialogs() = 0;
  // The program state the shell was handed (ShellHooks::state).
  virtual StateRegistry& state() = 0;

  // Ends the event loop; the program exits with this status once the shell
  // has wound down. Safe from any thread.
  virtual void exit(int code) = 0;
};

}  // namespace vontrel::platform
