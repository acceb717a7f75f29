#pragma once
// A top-level window of the desktop shell, addressed by its label ("main",
// "second-display"). Commands and the set-up hook talk to windows only
// through this interface, so they run the same against the GTK shell and
// against the test double. Every operation may be called from any thread;
// it is handed to the thread that owns the window.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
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

// Every operation but label() and keep_until_destroyed() runs through
// on_owner(): the public methods here hand the private do_* step to the
// owning thread once, and a window that is destroyed already answers
// "The window {label} is closed" without running it. Implementations give
// run_on_owner() and the do_* steps, which run on the owning thread only.
class Window {
 public:
  virtual ~Window() = default;

  virtual std::string label() const = 0;

  Result<void> show() {
    return on_owner([&] { return do_show(); });
  }
  Result<void> unminimize() {
    return on_owner([&] { return do_unminimize(); });
  }
  Result<void> set_focus() {
    return on_owner([&] { return do_set_focus(); });
  }
  Result<void> minimize() {
    return on_owner([&] { return do_minimize(); });
  }
  Result<void> maximize() {
    return on_owner([&] { return do_maximize(); });
  }
  Result<void> unmaximize() {
    return on_owner([&] { return do_unmaximize(); });
  }
  Result<bool> is_maximized() {
    return on_owner([&] { return do_is_maximized(); });
  }
  Result<bool> is_minimized() {
    return on_owner([&] { return do_is_minimized(); });
  }
  Result<bool> is_fullscreen() {
    return on_owner([&] { return do_is_fullscreen(); });
  }
  Result<void> set_fullscreen(bool on) {
    return on_owner([&] { return do_set_fullscreen(on); });
  }
  // The monitor the window is on; none when it cannot be told.
  Result<std::optional<Monitor>> current_monitor() {
    return on_owner([&] { return do_current_monitor(); });
  }
  // The monitors the window can be shown on, in the system's order.
  Result<std::vector<Monitor>> available_monitors() {
    return on_owner([&] { return do_available_monitors(); });
  }
  Result<void> set_position(std::int32_t x, std::int32_t y) {
    return on_owner([&] { return do_set_position(x, y); });
  }
  Result<void> set_size(std::uint32_t width, std::uint32_t height) {
    return on_owner([&] { return do_set_size(width, height); });
  }
  Result<void> start_dragging() {
    return on_owner([&] { return do_start_dragging(); });
  }
  Result<void> set_cursor_visible(bool visible) {
    return on_owner([&] { return do_set_cursor_visible(visible); });
  }
  // The web view's zoom factor (1 is 100 %).
  Result<void> set_zoom(double factor) {
    return on_owner([&] { return do_set_zoom(factor); });
  }
  // Runs a script in the window's web view; the script's result is not read.
  Result<void> eval_script(std::string_view script) {
    return on_owner([&] { return do_eval_script(script); });
  }
  // Asks the window to close, as the user's close button does.
  Result<void> close() {
    return on_owner([&] { return do_close(); });
  }

  // Keeps a lone Alt or F10 press from entering the window's menu mode; the
  // key still reaches the page.
  Result<void> guard_keyboard_menu() {
    return on_owner([&] { return do_guard_keyboard_menu(); });
  }
  // Keeps value alive until the window is destroyed (the window's instance
  // mark, for one). Any thread; takes no turn on the owning thread.
  virtual void keep_until_destroyed(std::shared_ptr<void> value) = 0;

 private:
  // Runs step on the thread that owns the window and waits for it; at once
  // when called on that thread. False, without running step, once the
  // window is destroyed. Must not be called while the owning thread waits
  // for the caller.
  virtual bool run_on_owner(const std::function<void()>& step) = 0;

  // The step's result, built by its conversion straight into the optional
  // that keeps it: no moved-from copy is left to destroy, where GCC 12's
  // optimiser warns falsely (-Wfree-nonheap-object).
  template <class Step>
  struct StepCall {
    Step& step;
    operator std::invoke_result_t<Step&>() const { return step(); }
  };

  template <class Step>
  std::invoke_result_t<Step&> on_owner(Step&& step) {
    std::optional<std::invoke_result_t<Step&>> outcome;
    if (!run_on_owner([&] { outcome.emplace(StepCall<std::remove_reference_t<Step>>{step}); }) || !outcome) {
      return fail("The window " + label() + " is closed");
    }
    return std::move(*outcome);
  }

  virtual Result<void> do_show() = 0;
  virtual Result<void> do_unminimize() = 0;
  virtual Result<void> do_set_focus() = 0;
  virtual Result<void> do_minimize() = 0;
  virtual Result<void> do_maximize() = 0;
  virtual Result<void> do_unmaximize() = 0;
  virtual Result<bool> do_is_maximized() = 0;
  virtual Result<bool> do_is_minimized() = 0;
  virtual Result<bool> do_is_fullscreen() = 0;
  virtual Result<void> do_set_fullscreen(bool on) = 0;
  virtual Result<std::optional<Monitor>> do_current_monitor() = 0;
  virtual Result<std::vector<Monitor>> do_available_monitors() = 0;
  virtual Result<void> do_set_position(std::int32_t x, std::int32_t y) = 0;
  virtual Result<void> do_set_size(std::uint32_t width, std::uint32_t height) = 0;
  virtual Result<void> do_start_dragging() = 0;
  virtual Result<void> do_set_cursor_visible(bool visible) = 0;
  virtual Result<void> do_set_zoom(double factor) = 0;
  virtual Result<void> do_eval_script(std::string_view script) = 0;
  virtual Result<void> do_close() = 0;
  virtual Result<void> do_guard_keyboard_menu() = 0;
};

enum class WindowEvent {
  close_requested,  // the user or the system asked the window to close
  destroyed,
  focused,
  moved,
  resized,
};

}  // namespace vontrel::platform
