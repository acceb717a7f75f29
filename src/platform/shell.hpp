#pragma once
// The GUI layer, in the order a start meets it.
// Open first: this file, then app.hpp and bridge.hpp.
//   shell (this file), instance, paths, windows_path: running the shell,
//   one instance a database folder and the hand-over of a second start,
//   where the folders are, Windows paths as plain text
//   app, window, window_closed, dialogs, fake_app: the application handle,
//   its windows by label, whether a call's window has closed since, native
//   dialogs, and the double tests use in place of the shell
//   bridge, content_type: a page's command calls and their answers, and
//   the content types the bundle is served with
//   web_print: a web page printed without a dialog
//   page_process_deaths: when a page whose process ended is loaded again,
//   and when the shell's own page says it keeps ending instead
// linux/ holds the GTK and WebKitGTK implementation: gtk_shell (the event
// loop, windows, the bundle's scheme), main_thread (work handed to the GTK
// thread), display_monitors, display_lost (the program's answer when the
// display goes away), message_box, and the bridge's native side,
// one request's walk in bridge_requests, the argument's parts in
// bridge_uploads, the answer's ranges in bridge_answers, and the page side
// in bridge_page_script (joined at build time from the page script's own
// files).
//
// Running the desktop shell: the configuration, the asset source served under
// the custom scheme, and the hooks the program registers before the event
// loop starts.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/app_origin.hpp"

#include "platform/app.hpp"
#include "platform/bridge.hpp"
#include "platform/window.hpp"
#include "shared/error.hpp"

namespace vontrel::platform {

// The scheme and host under which the asset bundle is served to web views.
inline constexpr std::string_view bundle_scheme = "vontrel";
inline constexpr std::string_view bundle_origin = shared::app_origin;

struct Asset {
  std::vector<std::uint8_t> bytes;
  std::string content_type;
};
// Answers the asset for a URL path ("/index.html"), or none.
using AssetSource = std::function<std::optional<Asset>(std::string_view path)>;

struct ShellConfig {
  std::string product_name;
  std::string identifier;
  std::string version;
  std::vector<WindowConfig> windows;
};

struct ShellHooks {
  // State registered with the builder; the App hands out the same registry.
  // The registered objects must outlive the shell.
  std::shared_ptr<StateRegistry> state = std::make_shared<StateRegistry>();
  std::function<Result<void>(App&)> setup;
  std::function<void(App&, Window&, WindowEvent)> window_event;
  InvokeHandler invoke;
  // Script added at document start to every page, after the bridge script
  // (the API token hand-over; it checks the page's origin itself).
  std::string extra_page_script;
  // Whether a page of this origin ("scheme://host[:port]") may reach the
  // command handler at all; calls from other pages are rejected with
  // "Command {} not found" without reaching it.
  std::function<bool(std::string_view origin)> page_may_invoke;
  // The display went away: the run ends without its windows, whose teardown
  // needs the display. It ends what the run made that the windows would
  // have (the instance socket, the server and its token file), on the
  // thread that met the loss; the process then ends with status 0.
  std::function<void()> display_lost;
};

// Runs the event loop until the program ends; answers the exit status, or the
// error that kept the shell from starting (a failed set-up hook, no display).
Result<int> run_shell(const ShellConfig& config, AssetSource assets, ShellHooks hooks);

// The content type served for a bundle path, from its extension.
std::string content_type_for_path(std::string_view path);

}  // namespace vontrel::platform
