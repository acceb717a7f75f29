/*
 * Decides between the fixed WebView2 runtime and the system-wide one, and stores and reports that
 * choice. The preference comes from a small per-user file, the runtime's presence from two files
 * in a candidate folder; the two are looked up independently on each call, with nothing cached.
 * `apply_webview2_runtime_choice` joins them into one environment variable. Storing a preference
 * does not touch that variable, so a new choice reaches it at the next apply.
 */
#include "shell/webview2_runtime.hpp"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <system_error>

#include "platform/core/atomic_file.hpp"
#include "platform/core/environment.hpp"
#include "platform/core/files.hpp"
#include "platform/core/whole_file.hpp"
#include "platform/paths.hpp"
#include "shared/json.hpp"

namespace vontrel::shell {

namespace fs = std::filesystem;

namespace {

constexpr const char* browser_folder_variable = "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER";

// Uses the overload with an error code, so a path that cannot be examined counts as no file
// instead of throwing.
bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::string trim(std::string s) {
  const char* blanks = " \t\r\n\v\f";
  auto first = s.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  auto last = s.find_last_not_of(blanks);
  // For `  system ` the first kept index is 2 and the last 7, so 7 - 2 + 1 = 6 characters remain.
  return s.substr(first, last - first + 1);
}

}  // namespace

Result<fs::path> webview2_preference_file() {
  fs::path base;
  // An empty variable is treated like an unset one; otherwise the preference path would become
  // relative.
  if (auto local = platform::environment_variable("LOCALAPPDATA"); local && !local->empty()) {
    base = *local;
  } else if (auto data = platform::user_data_dir()) {
    base = *data;
  } else {
    return fail("Windows local app data directory is unavailable");
  }
  return base / "Vontrel" / "webview2-runtime.txt";
}

bool webview2_prefers_fixed_runtime() {
  auto file = webview2_preference_file();
  // Without a known location or a readable file the fixed runtime stays preferred, which is also
  // the default in the status.
  if (!file) return true;
  auto content = platform::read_whole_file(*file, webview2_preference_limit);
  if (!content) return true;
  return trim(*content) != "system";
}

std::optional<fs::path> fixed_runtime_candidate() {
  auto root = platform::environment_variable("ProgramW6432");
  // The fallback depends on the variable alone, not on the disk: an incomplete folder under
  // `ProgramW6432` is not passed over for a complete one under `ProgramFiles`.
  if (!root) root = platform::environment_variable("ProgramFiles");
  if (!root) return std::nullopt;
  return fs::path(*root) / "Vontrel-WebView2";
}

std::optional<fs::path> fixed_runtime_folder() {
  auto candidate = fixed_runtime_candidate();
  if (!candidate) return std::nullopt;
  if (is_file(*candidate / "msedgewebview2.exe") && is_file(*candidate / "msedge.dll")) return candidate;
  return std::nullopt;
}

void apply_webview2_runtime_choice() {
  auto folder = fixed_runtime_folder();
  // Both conditions must hold. Otherwise the variable is removed, which also clears a value
  // inherited from the parent process.
  if (webview2_prefers_fixed_runtime() && folder) {
    (void)platform::set_environment_variable(browser_folder_variable, folder->string());
  } else {
    (void)platform::set_environment_variable(browser_folder_variable, std::nullopt);
  }
}

Webview2RuntimeStatus webview2_runtime_status() {
  Webview2RuntimeStatus status;
  status.installed = fixed_runtime_folder().has_value();
  status.use_shared = webview2_prefers_fixed_runtime();
  // Filled in even when the runtime is not installed, so the status can name the folder that was
  // examined.
  if (auto candidate = fixed_runtime_candidate()) status.path = candidate->string();
  return status;
}

Result<Webview2RuntimeStatus> store_webview2_preference(bool use_shared) {
  auto file = webview2_preference_file();
  if (!file) return std::unexpected(file.error());
  if (!file->has_parent_path()) return fail("Invalid WebView2 preference path");
  std::error_code ec;
  ec = platform::create_folders(file->parent_path());
  if (ec) return fail(ec.message());
  // A setting: readable by its owner only.
  if (auto written = platform::write_file_atomically(*file, use_shared ? "shared" : "system", {.mode = 0600}); !written)
    return std::unexpected(written.error());
  // Reads the file back instead of echoing the argument, so the answer shows what later calls will
  // see.
  return webview2_runtime_status();
}

std::string webview2_status_json(const Webview2RuntimeStatus& status) {
  Json j = Json::object();
  j["installed"] = status.installed;
  j["useShared"] = status.use_shared;
  j["path"] = status.path;
  return j.dump();
}

}  // namespace vontrel::shell
