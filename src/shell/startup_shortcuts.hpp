#pragma once
// The self-kiosk start-up shortcut: a desktop entry that starts the program
// for its database folder with "--self-kiosk", placed in the user's desktop
// folder or among the entries the session starts at log-in. Entries of the
// earlier name ("Vontrel POS-ME") are still recognised and cleaned up.
#include <filesystem>
#include <string>

#include "shared/error.hpp"

namespace vontrel::shell {

inline constexpr const char* kiosk_shortcut_file = "Vontrel Self-Kiosk.desktop";
inline constexpr const char* earlier_kiosk_shortcut_file = "Vontrel POS-ME.desktop";

struct ShortcutStatus {
  bool exists = false;
  std::string path;
};

// Where the shortcut files go; tests give folders of their own.
struct ShortcutFolders {
  Result<std::filesystem::path> startup = fail("");
  Result<std::filesystem::path> desktop = fail("");
};
ShortcutFolders user_shortcut_folders();

// The program's icon as its install placed it: the executable sits in
// <prefix>/bin, the icon under <prefix>/share/icons.
std::filesystem::path kiosk_shortcut_icon(const std::filesystem::path& executable);

// The entry's text: runs `executable` with the quoted database folder and
// "--self-kiosk", in the executable's folder, shown with the program's icon.
std::string kiosk_shortcut_text(const std::filesystem::path& executable, const std::filesystem::path& database_folder);

// `app_get_pos_me_startup_shortcut_status`.
Result<ShortcutStatus> kiosk_startup_shortcut_status(const ShortcutFolders& folders);
// `app_remove_pos_me_startup_shortcut`: removes both names from the start-up
// folder; answers the status afterwards.
Result<ShortcutStatus> remove_kiosk_startup_shortcut(const ShortcutFolders& folders);
// `app_create_pos_me_shortcut`: location "Desktop" or "Startup" (any case,
// blanks around it); answers the written file's path.
Result<std::string> create_kiosk_shortcut(const ShortcutFolders& folders, std::string_view location,
                                          const Result<std::filesystem::path>& executable,
                                          const std::filesystem::path& database_folder);

}  // namespace vontrel::shell
