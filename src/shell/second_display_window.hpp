#pragma once
// The customer-facing window labelled "second-display": opened on a monitor
// other than the main window's with the second display page of the local
// HTTP API, brought back when it exists, closed with the main window. Web
// browsers that show the same page outside the program (left by an earlier
// set-up) are stopped, so that the customer sees one display.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/app.hpp"
#include "platform/core/process_list.hpp"
#include "shared/error.hpp"

namespace vontrel::shell {

inline constexpr const char* second_display_label = "second-display";
inline constexpr const char* second_display_title = "Vontrel Second Display";
inline constexpr const char* no_secondary_monitor = "No secondary display monitor found";

// Refuses an opening within 1.5 s of the last accepted one, so that a burst
// of requests opens one window. One per program run.
class SecondDisplayOpenGuard {
 public:
  // Records `now` (ms since 1970) and allows, unless the last accepted
  // opening is at most 1499 ms before it (or after it: a clock set back).
  bool second_display_open_debounce(std::int64_t now);
  bool second_display_open_debounce();
  // Forgets the last opening.
  void reset_second_display_debounce();

 private:
  std::mutex mutex_;
  std::int64_t last_ = 0;
};

// "http://127.0.0.1:<port>/second-display/native?v=<now>".
std::string second_display_address(std::uint16_t port, std::int64_t now);

// The first monitor that differs from the main window's (by position and
// size), or without a main window the first of the application's; a
// failure text when there is no such monitor or no list.
Result<platform::Monitor> find_secondary_monitor(platform::App& app);

// Puts the existing window onto the secondary monitor (unmaximized, moved
// and sized; the caller maximizes it).
Result<void> place_second_display_window(platform::App& app, platform::Window& window);

// The processes of a listing that are web browsers showing the second
// display page; with a port, only those showing another port's page.
std::vector<pid_t> second_display_browsers(const std::vector<platform::RunningProcess>& processes,
                                           std::optional<std::uint16_t> keep_port);

// Stops those browsers; failures are ignored.
void stop_second_display_browsers(std::optional<std::uint16_t> keep_port = std::nullopt);

struct SecondDisplayOpening {
  // The published API port, or the text that no port is bound.
  std::function<Result<std::uint16_t>()> wait_for_port;
  // The local API's per-run token, handed to the window's page.
  std::string token;
  SecondDisplayOpenGuard* guard = nullptr;
  std::function<void(std::optional<std::uint16_t>)> stop_browsers = stop_second_display_browsers;
};

// `app_open_second_display`: re-places an existing window, else opens a new
// one on the secondary monitor. Blocks its thread (the port wait).
Result<void> open_second_display(platform::App& app, const SecondDisplayOpening& opening);

// Closes the window when it exists and stops every second-display browser.
void close_second_display(platform::App& app, const std::function<void(std::optional<std::uint16_t>)>& stop_browsers =
                                                  stop_second_display_browsers);

}  // namespace vontrel::shell
