#pragma once
// Where this user's and this program's folders are.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

#include "shared/error.hpp"

namespace vontrel::platform {

// The running executable's full path.
Result<std::filesystem::path> executable_path();

// The process's working folder.
Result<std::filesystem::path> current_folder();

// The folder that holds the running executable.
Result<std::filesystem::path> executable_dir();

// $HOME; when it is unset or empty, the home folder of this user's entry in
// the password database; else an error saying neither is known.
Result<std::filesystem::path> home_dir();

// $XDG_DATA_HOME, else <home>/.local/share.
Result<std::filesystem::path> user_data_dir();

// The user's Downloads folder: XDG_DOWNLOAD_DIR of the user-dirs file
// ($XDG_CONFIG_HOME/user-dirs.dirs, else <home>/.config/user-dirs.dirs),
// else <home>/Downloads. Created when missing, as the Windows folder always
// exists.
Result<std::filesystem::path> download_dir();

// The most of a user-dirs file that is read: the file holds a line for each
// of a few folders, and a larger one is not read at all (the fallback
// folders then apply, as when the file is missing).
inline constexpr std::size_t user_dirs_file_limit = 64 * 1024;

// The value of XDG_DOWNLOAD_DIR in the text of a user-dirs file, with a
// leading "$HOME/" taken as the home folder; none when the file does not
// set it (or sets it to a relative path, which the convention ignores).
std::optional<std::filesystem::path> user_dirs_download_dir(std::string_view file_text,
                                                            const std::filesystem::path& home);

// This user's private folder for locks, sockets and token files:
// $XDG_RUNTIME_DIR/vontrel, else <$TMPDIR or /tmp>/vontrel-<uid>/vontrel.
// Each folder this program owns on that path is created with mode 0700 and
// refused when it is not a folder (a link, a file), belongs to another user
// or grants the group or others any access.
Result<std::filesystem::path> runtime_dir();

// The value of `key` ("XDG_DESKTOP_DIR") in the text of a user-dirs file,
// read as above.
std::optional<std::filesystem::path> user_dirs_value(std::string_view file_text, std::string_view key,
                                                     const std::filesystem::path& home);

// The user's desktop folder: XDG_DESKTOP_DIR of the user-dirs file, else
// <home>/Desktop. Not created.
Result<std::filesystem::path> desktop_dir();

// $XDG_CONFIG_HOME when it is an absolute path, else <home>/.config. Not
// created.
Result<std::filesystem::path> user_config_dir();

// The folder of entries the desktop session starts at log-in:
// $XDG_CONFIG_HOME/autostart, else <home>/.config/autostart. Not created.
Result<std::filesystem::path> autostart_dir();

// The default database folder <home>/lumacrest/vontrel7 (the Windows form
// is C:\lumacrest\vontrel7), shared by every program of the suite.
Result<std::filesystem::path> default_database_folder();

}  // namespace vontrel::platform
