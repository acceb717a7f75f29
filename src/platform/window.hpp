#pragma once
// A top-level window of the desktop shell, addressed by its label ("main",
// "second-display"). Commands and the set-up hook talk to windows only
// through this interface, so they run the same against the GTK shell and
// against the test double. Every operation may be called from any thread;
// the implementation hands it to the thread that owns the window.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/error.hpp"

namespace vontrel::platform {

// A monitor's position and size in physical pixels.
struct Monitor {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Monitor&) const = default;
};

class Window {
 public:
  virtual ~Window() = default;

  virtual std::string label() const = 0;

  virtual Result<void> show() = 0;
  virtual Result<void> unminimize() = 0;
  virtual Result<void> set_focus() = 0;
  virtual Result<void> minimize() = 0;
  virtual Result<void> maximize() = 0;
  virtual Result<void> unmaximize() = 0;
  virtual Result<bool> is_maximized() = 0;
  virtual Result<bool> is_minimized() = 0;
  virtual Result<bool> is_fullscreen() = 0;
  virtual Result<void> set_fullscreen(bool on) = 0;
  // The monitor the window is on; none when it cannot be told.
  virtual Result<std::optional<Monitor>> current_monitor() = 0;
  // The monitors the window can be shown on, in the system's order.
  virtual Result<std::vector<Monitor>> available_monitors() = 0;
  virtual Result<void> set_position(std::int32_t x, std::int32_t y) = 0;
  virtual Result<void> set_size(std::uint32_t width, std::uint32_t height) = 0;
  virtual Result<void> start_dragging() = 0;
  virtual Result<void> set_cursor_visible(bool visible) = 0;
  // The web view's zoom factor (1 is 100 %).
  virtual Result<void> set_zoom(double factor) = 0;
  // Runs a script in the window's web view; the script's result is not read.
  virtual Result<void> eval_script(std::string_view script) = 0;
  // Asks the window to close, as the user's close button does.
  virtual Result<void> close() = 0;

  // Keeps a lone Alt or F10 press from entering the window's menu mode; the
  // key still reaches the page.
  virtual Result<void> guard_keyboard_menu() = 0;
  // Keeps value alive until the window is destroyed (the window's instance
  // mark, for one).
  virtual void keep_until_destroyed(std::shared_ptr<void> value) = 0;
};

enum class WindowEvent {
  close_requested,  // the user or the system asked the window to close
  destroyed,
  focused,
  moved,
  resized,
};

}  // namespace vontrel::platform
