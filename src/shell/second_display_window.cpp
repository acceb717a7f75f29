/*
 * Opens, re-places and closes the second display window, which is found by its label in the
 * application rather than remembered here. An opening first gets the port and stops browsers on
 * other ports; it then either places the existing window again or stops the remaining browsers,
 * passes the guard and creates a new one. The same port goes into the page address, the token
 * script's condition and the bridge origin, which have to agree. The guard's last time is the only
 * state kept between openings.
 */
#include "shell/second_display_window.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "shell/page_token.hpp"
#include "shell/second_display_rules.hpp"
#include "shell/window_commands.hpp"

namespace vontrel::shell {

namespace {

constexpr std::int64_t open_debounce_ms = 1499;
// Without a leading slash: the token script and the browser search put their own in front.
// second_display_address spells the same path out, so the two must change together, or the token
// script's check on the path fails.
constexpr std::string_view second_display_page_path = "second-display/native";

// Browser program names as the system lists them, with the Windows names
// kept for browsers run through a compatibility layer.
bool is_browser_name(std::string_view name) {
  // Compared whole and with case, so a longer name that merely contains "chrome" does not match.
  static constexpr std::string_view names[] = {"msedge",   "msedge.exe",      "chrome",        "chrome.exe",
                                               "chromium", "chromium-browse", "microsoft-edge"};
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

}  // namespace

bool SecondDisplayOpenGuard::second_display_open_debounce(std::int64_t now) {
  // The check and the recording share one lock, so two threads cannot both pass for the same
  // burst.
  std::lock_guard lock(mutex_);
  if (now - last_ <= open_debounce_ms) return false;
  // A refused attempt does not get here, so repeated requests do not lengthen the wait.
  last_ = now;
  return true;
}

bool SecondDisplayOpenGuard::second_display_open_debounce() { return second_display_open_debounce(unix_millis_now()); }

void SecondDisplayOpenGuard::reset_second_display_debounce() {
  std::lock_guard lock(mutex_);
  last_ = 0;
}

std::string second_display_address(std::uint16_t port, std::int64_t now) {
  // The time makes the address differ from one opening to the next, while the path that the token
  // script checks stays the same.
  return fmt::format("http://127.0.0.1:{}/second-display/native?v={}", port, now);
}

Result<platform::Monitor> find_secondary_monitor(platform::App& app) {
  std::optional<platform::Monitor> reference;
  // Only a starting value: both branches below replace it before it is read.
  Result<std::vector<platform::Monitor>> monitors = fail("");
  if (auto main = app.window(main_window_label)) {
    // A failed query and a window on no known monitor both leave `reference` empty, and the choice
    // then falls to the first monitor listed.
    if (auto current = main->current_monitor(); current && current->has_value()) reference = **current;
    monitors = main->available_monitors();
  } else {
    monitors = app.monitors();
  }
  if (!monitors) return std::unexpected(monitors.error());
  if (monitors->size() < 2) return fail(no_secondary_monitor);
  if (!reference) return monitors->front();
  for (const platform::Monitor& m : *monitors)
    if (!(m == *reference)) return m;
  // Reached when every monitor equals the main one, as with two mirrored screens of the same
  // position and size.
  return fail(no_secondary_monitor);
}

Result<void> place_second_display_window(platform::App& app, platform::Window& window) {
  auto monitor = find_secondary_monitor(app);
  if (!monitor) return std::unexpected(monitor.error());
  (void)window.unmaximize();
  // The window leaves its maximized state before it is moved. That step may fail unnoticed, but a
  // failed move or resize is returned.
  if (auto moved = window.set_position(monitor->x, monitor->y); !moved) return moved;
  return window.set_size(monitor->width, monitor->height);
}

std::vector<pid_t> second_display_browsers(const std::vector<platform::RunningProcess>& processes,
                                           std::optional<std::uint16_t> keep_port) {
  std::string own_page;
  if (keep_port) own_page = fmt::format("127.0.0.1:{}/{}", *keep_port, second_display_page_path);
  std::vector<pid_t> found;
  for (const auto& process : processes) {
    if (!is_browser_name(process.name)) continue;
    // Leaves alone the browsers whose command line does not name this page.
    if (process.command_line.find(second_display_page_path) == std::string::npos) continue;
    if (keep_port && process.command_line.find(own_page) != std::string::npos) continue;
    found.push_back(process.pid);
  }
  return found;
}

void stop_second_display_browsers(std::optional<std::uint16_t> keep_port) {
  auto processes = platform::list_processes();
  if (!processes) return;
  for (pid_t pid : second_display_browsers(*processes, keep_port)) (void)platform::kill_process(pid);
}

Result<void> open_second_display(platform::App& app, const SecondDisplayOpening& opening) {
  // Only a published port: a guessed one may belong to another program.
  auto port = opening.wait_for_port();
  if (!port) return std::unexpected(port.error());
  // Browsers on the bound port are spared at this point, since an existing window may only need
  // placing.
  if (opening.stop_browsers) opening.stop_browsers(*port);

  // Comes before the guard, so bringing back an existing window is not held up by a recent
  // opening.
  if (auto existing = app.window(second_display_label)) {
    if (auto placed = place_second_display_window(app, *existing); !placed) return placed;
    (void)existing->show();
    (void)existing->unminimize();
    (void)existing->maximize();
    (void)existing->set_focus();
    return {};
  }

  // A new window is to be the one display, so browsers on the bound port go as well.
  if (opening.stop_browsers) opening.stop_browsers(std::nullopt);
  // `guard` must be set by the caller. A refusal counts as success, so success does not prove that
  // a window was created.
  if (!opening.guard->second_display_open_debounce()) return {};
  std::string address = second_display_address(*port, unix_millis_now());
  auto monitor = find_secondary_monitor(app);
  // The guard keeps its time here, so another try within 1.5 s does nothing and succeeds.
  if (!monitor) return std::unexpected(monitor.error());

  platform::WindowConfig config;
  config.label = second_display_label;
  config.title = second_display_title;
  config.page = address;
  config.x = monitor->x;
  config.y = monitor->y;
  config.width = monitor->width;
  config.height = monitor->height;
  config.decorations = false;
  config.maximized = true;
  config.general_autofill = false;
  config.create_at_start = false;
  // The page is served without the token, to anyone; only this window hands
  // it over.
  config.page_script = local_api_page_token_script(opening.token, *port, fmt::format("/{}", second_display_page_path));
  config.bridge_origin = fmt::format("http://127.0.0.1:{}", *port);
  auto window = app.create_window(config);
  if (!window) {
    // Takes the recorded time back, so the next try is not refused as part of a burst.
    opening.guard->reset_second_display_debounce();
    return std::unexpected(window.error());
  }
  (void)(*window)->set_position(monitor->x, monitor->y);
  (void)(*window)->set_size(monitor->width, monitor->height);
  (void)(*window)->maximize();
  (void)(*window)->set_focus();
  // The window exists by now, so a failure in the four steps above does not fail the opening.
  return {};
}

void close_second_display(platform::App& app, const std::function<void(std::optional<std::uint16_t>)>& stop_browsers) {
  if (auto w = app.window(second_display_label)) (void)w->close();
  // Runs even when there was no window, because a browser may show the page without one.
  if (stop_browsers) stop_browsers(std::nullopt);
}

}  // namespace vontrel::shell
