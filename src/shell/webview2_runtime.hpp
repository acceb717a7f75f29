#pragma once
// The WebView2 runtime choice: a per-user preference file ("shared" for the
// fixed runtime under Program Files, "system" for the system-wide one) and
// the status the front end shows. On Linux no WebView2 runtime exists: the
// candidate folder variables are not set, so the status reports no path and
// not installed, and the web view is WebKitGTK whatever the preference.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "shared/error.hpp"

namespace vontrel::shell {

struct Webview2RuntimeStatus {
  bool installed = false;
  bool use_shared = true;
  std::string path;
};

// <local app data>/Vontrel/webview2-runtime.txt; local app data is
// LOCALAPPDATA, else the user's XDG data folder.
Result<std::filesystem::path> webview2_preference_file();
// The most of the preference file read: a word, with room for white space.
// A larger file holds no preference.
inline constexpr std::size_t webview2_preference_limit = 4096;

// False only when the file's trimmed content is exactly "system" and the
// file holds at most `webview2_preference_limit` bytes.
bool webview2_prefers_fixed_runtime();
// $ProgramW6432 (else $ProgramFiles) joined with "Vontrel-WebView2".
std::optional<std::filesystem::path> fixed_runtime_candidate();
// The candidate when it holds both "msedgewebview2.exe" and "msedge.dll".
std::optional<std::filesystem::path> fixed_runtime_folder();

// Sets or removes WEBVIEW2_BROWSER_EXECUTABLE_FOLDER for this process.
void apply_webview2_runtime_choice();
Webview2RuntimeStatus webview2_runtime_status();
Result<Webview2RuntimeStatus> store_webview2_preference(bool use_shared);

// {"installed":…,"useShared":…,"path":…}
std::string webview2_status_json(const Webview2RuntimeStatus& status);

}  // namespace vontrel::shell
