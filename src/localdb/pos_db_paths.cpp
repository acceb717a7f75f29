#include "localdb/pos_db_paths.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "localdb/backup_leftovers.hpp"
#include "platform/core/paths.hpp"
#include "shared/utf8.hpp"

namespace vontrel::localdb {

namespace fs = std::filesystem;

namespace {

std::mutex launch_folder_mutex;
std::optional<fs::path> launch_folder;

// The active path slot. Its lock is held only for a copy or a replacement,
// never across other work; it may be taken while the shared connection's
// lock is held, never the other way round.
std::mutex active_path_mutex;
std::optional<fs::path> active_path;

}  // namespace

Result<fs::path> fallback_database_folder() { return platform::default_database_folder(); }

void set_launch_database_folder(const fs::path& folder) {
  std::lock_guard lock(launch_folder_mutex);
  launch_folder = folder;
}

fs::path default_pos_db_path() {
  {
    std::lock_guard lock(launch_folder_mutex);
    if (launch_folder) return *launch_folder / main_database_file_name;
  }
  auto folder = fallback_database_folder();
  if (!folder) {
    // The start-up refuses to run without a home folder before any
    // database path exists, so only a caller that skipped it gets here.
    std::fprintf(stderr, "default_pos_db_path: %s\n", folder.error().message.c_str());
    std::abort();
  }
  return *folder / main_database_file_name;
}

Result<void> init_pos_db_paths() {
  fs::path path = default_pos_db_path();
  {
    std::lock_guard lock(active_path_mutex);
    if (!active_path) active_path = std::move(path);
  }
  return backup_leftovers_clean();
}

fs::path pos_db_path() {
  std::lock_guard lock(active_path_mutex);
  if (!active_path) {
    std::fputs("pos_db_path called before init_pos_db_paths\n", stderr);
    std::abort();
  }
  return *active_path;
}

Result<void> PosDbPathSlot::replace(const fs::path& path) {
  std::lock_guard lock(active_path_mutex);
  if (!active_path) return fail("Database path is not initialized");
  active_path = path;
  return {};
}

Result<PosDbPathSlot> pos_db_path_slot() {
  std::lock_guard lock(active_path_mutex);
  if (!active_path) return fail("Database path is not initialized");
  return PosDbPathSlot{};
}

fs::path database_folder_of(const fs::path& path) {
  fs::path parent = path.parent_path();
  // A bare root or an empty path has no folder of its own.
  if (parent.empty() || path == path.root_path()) return fs::path(".");
  return parent;
}

fs::path pos_db_folder() { return database_folder_of(pos_db_path()); }

Result<void> pos_db_folder_ensure() {
  fs::path folder = pos_db_folder();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    // create_directories reports an existing non-folder as an error too.
    return fail(fmt::format("Failed to create Vontrel database folder {}: {}", path_text(folder), ec.message()));
  }
  return {};
}

fs::path companion_path(const fs::path& path, std::string_view suffix) {
  std::string text = path.native();
  text.append(suffix);
  return fs::path(std::move(text));
}

std::string path_text(const fs::path& path) { return shared::utf8_lossy(path.native()); }

namespace {

// Path components as the comparison sees them: repeated separators, a
// trailing separator and "." after the first component make no difference.
std::vector<std::string> path_components(const fs::path& path) {
  std::vector<std::string> parts;
  for (const auto& part : path) {
    const std::string& text = part.native();
    if (text.empty()) continue;
    if (text == "." && !parts.empty()) continue;
    parts.push_back(text);
  }
  return parts;
}

}  // namespace

bool same_path(const fs::path& a, const fs::path& b) { return path_components(a) == path_components(b); }

std::string get_pos_db_path(bool original) {
  return path_text(original ? default_pos_db_path() : pos_db_path());
}

}  // namespace vontrel::localdb
