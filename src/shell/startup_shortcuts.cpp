/*
 * Writes, finds and removes the desktop entry that starts the kiosk, in folders handed in by the
 * caller. Status and removal look in the start-up folder, creation in the folder its location word
 * selects. Two file names are in play: the current one is written and looked up first, the earlier
 * one is still found and deleted. Folders arrive as results, so a missing one becomes an error
 * only when an operation needs it. Paths in the command line are escaped twice, first as arguments
 * and then as part of the entry's value.
 */
#include "shell/startup_shortcuts.hpp"

#include <fmt/format.h>

#include "platform/core/atomic_file.hpp"
#include "platform/core/files.hpp"
#include "platform/core/paths.hpp"
#include "shared/ascii.hpp"
#include "shared/white_space.hpp"

namespace vontrel::shell {

namespace fs = std::filesystem;

namespace {

constexpr const char* shortcut_description = "Vontrel Self-Kiosk self scan and payment";

// A string value of a desktop entry: backslash and control characters
// escaped, a leading blank kept.
std::string entry_value(std::string_view text) {
  std::string out;
  // The index matters for blanks alone: of two leading blanks the first becomes `\s` and the
  // second stays as it is.
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\t')
      out += "\\t";
    else if (c == ' ' && i == 0)
      out += "\\s";
    else
      out += c;
  }
  return out;
}

// One argument of an Exec line: in double quotes with ", `, $ and \ escaped,
// and % doubled so that it is no field code.
std::string exec_argument(std::string_view text) {
  // A backslash added here is doubled later by `entry_value`, as the file format needs: `$shop`
  // leaves here as `"\$shop"` and is written as `"\\$shop"`, while `50%` becomes `"50%%"`.
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  out += '"';
  return out;
}

// Follows links, so a link to a file counts and a dangling one does not. A folder of that name or
// a failed lookup answers false.
bool is_shortcut_file(const fs::path& path) {
  std::error_code ec;
  auto status = fs::status(path, ec);
  return !ec && fs::exists(status) && !fs::is_directory(status);
}

// Replaces whatever error the folder result carries with one fixed message.
Result<fs::path> startup_folder(const ShortcutFolders& folders) {
  if (!folders.startup) return fail("Windows AppData folder is unavailable.");
  return *folders.startup;
}

}  // namespace

ShortcutFolders user_shortcut_folders() { return ShortcutFolders{platform::autostart_dir(), platform::desktop_dir()}; }

// Goes up two levels: `/opt/vontrel/bin/vontrel` gives the prefix `/opt/vontrel`, to which the
// install path is joined.
std::filesystem::path kiosk_shortcut_icon(const fs::path& executable) {
  return executable.parent_path().parent_path() / VONTREL_ICON_INSTALL_PATH;
}

std::string kiosk_shortcut_text(const fs::path& executable, const fs::path& database_folder) {
  std::string exec = exec_argument(executable.string()) + " " + exec_argument(database_folder.string()) +
                     " --self-kiosk";
  return fmt::format(
      "[Desktop Entry]\nType=Application\nName=Vontrel Self-Kiosk\nComment={}\nExec={}\nPath={}\nIcon={}\n"
      "Terminal=false\n",
      shortcut_description, entry_value(exec), entry_value(executable.parent_path().string()),
      entry_value(kiosk_shortcut_icon(executable).string()));
}

// The current name wins when both exist. With neither there, the path returned is where a new
// shortcut would go.
Result<ShortcutStatus> kiosk_startup_shortcut_status(const ShortcutFolders& folders) {
  auto folder = startup_folder(folders);
  if (!folder) return std::unexpected(folder.error());
  fs::path current = *folder / kiosk_shortcut_file;
  fs::path earlier = *folder / earlier_kiosk_shortcut_file;
  if (is_shortcut_file(current)) return ShortcutStatus{true, current.string()};
  if (is_shortcut_file(earlier)) return ShortcutStatus{true, earlier.string()};
  return ShortcutStatus{false, current.string()};
}

Result<ShortcutStatus> remove_kiosk_startup_shortcut(const ShortcutFolders& folders) {
  auto folder = startup_folder(folders);
  if (!folder) return std::unexpected(folder.error());
  fs::path current = *folder / kiosk_shortcut_file;
  for (const fs::path& path : {current, *folder / earlier_kiosk_shortcut_file}) {
    std::error_code ec;
    auto status = fs::status(path, ec);
    if (ec || !fs::exists(status)) continue;
    // Checked first because `fs::remove` would also delete an empty folder.
    if (fs::is_directory(status)) return fail("The Self-Kiosk Startup shortcut path is not a file.");
    if (!fs::remove(path, ec) || ec)
      return fail(fmt::format("Unable to remove the Self-Kiosk Startup shortcut: {}", ec.message()));
  }
  return ShortcutStatus{false, current.string()};
}

Result<std::string> create_kiosk_shortcut(const ShortcutFolders& folders, std::string_view location,
                                          const Result<fs::path>& executable, const fs::path& database_folder) {
  std::string chosen = shared::ascii_lower(shared::trim(location));
  // Points into `folders` without looking at the result yet, so a bad location is reported before
  // a missing executable, and that before a missing folder.
  const Result<fs::path>* folder = nullptr;
  if (chosen == "desktop")
    folder = &folders.desktop;
  else if (chosen == "startup")
    folder = &folders.startup;
  else
    return fail("Shortcut location must be Desktop or Startup.");
  if (!executable) return fail(fmt::format("Cannot find the Vontrel executable: {}", executable.error().message));
  // The entry's working folder and icon are derived from the parent; a bare `vontrel` has none.
  if (!executable->has_parent_path()) return fail("Cannot find the Vontrel executable folder.");
  if (!*folder) return fail("Windows special folder is unavailable.");
  std::error_code ec;
  ec = platform::create_folders(**folder);
  if (ec) return fail(fmt::format("Windows could not create the Self-Kiosk shortcut: {}", ec.message()));
  fs::path path = **folder / kiosk_shortcut_file;
  // Desktops start only an entry that its owner may execute.
  if (auto written = platform::write_file_atomically(path, kiosk_shortcut_text(*executable, database_folder),
                                                     {platform::ExistingFile::replace, 0755});
      !written)
    return std::unexpected(written.error());
  // Removed after the new entry is in place, so a failed write leaves the earlier one working. A
  // failure to delete it does not fail the call.
  fs::path earlier = **folder / earlier_kiosk_shortcut_file;
  if (is_shortcut_file(earlier)) fs::remove(earlier, ec);
  return path.string();
}

}  // namespace vontrel::shell
