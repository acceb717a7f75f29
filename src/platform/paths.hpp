#pragma once
// The path resolver: where this user's and this program's folders are.
#include <filesystem>

#include "shared/error.hpp"

namespace vontrel::platform {

// The folder that holds the running executable.
Result<std::filesystem::path> executable_dir();
// $XDG_DATA_HOME, else $HOME/.local/share.
Result<std::filesystem::path> user_data_dir();
// $XDG_DOWNLOAD_DIR, else $HOME/Downloads.
Result<std::filesystem::path> download_dir();
// $HOME.
Result<std::filesystem::path> home_dir();
// Per-user folder for locks and sockets: $XDG_RUNTIME_DIR/vontrel, else
// /tmp/vontrel-<uid>. Created with mode 0700 and checked to belong to this
// user.
Result<std::filesystem::path> runtime_dir();

}  // namespace vontrel::platform
