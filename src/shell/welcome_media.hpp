#pragma once
// Welcome media for the self-kiosk and the second display (the pick dialogs'
// titles and filter), and starting the program the user chose to run after
// an export.
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/dialogs.hpp"
#include "shared/error.hpp"

namespace vontrel::shell {

inline constexpr const char* welcome_file_dialog_title = "Select Self-Kiosk Welcome Media";
inline constexpr const char* welcome_folder_dialog_title = "Select Self-Kiosk Welcome Media Folder";

// One filter "Welcome media": jpg, jpeg, png, pdf, mp4.
std::vector<platform::FileFilter> welcome_media_filters();

struct LaunchedProgram {
  std::string path;
  pid_t process_id = 0;
};

// `app_launch_executable`: the path as typed (blanks and surrounding double
// quotes dropped) must name a regular file with an execute permission; it
// is started by its resolved path, with no arguments, in its own folder,
// without a shell, and not waited for. Here a program is known by that
// permission, not by a ".exe" name: a file without it, ".exe" or not, gets
// the refusal the counter's users know ("requires a .exe file").
Result<LaunchedProgram> launch_executable(std::string_view typed_path);

}  // namespace vontrel::shell
