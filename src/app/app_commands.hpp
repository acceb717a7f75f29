#pragma once
// The application family: version, launch mode, database path, second
// display close and the orderly end of the program.
#include <span>
#include <string_view>

#include "commands/dispatcher.hpp"

namespace vontrel::app {

// app_get_version, app_get_launch_mode, app_close_second_display,
// get_pos_db_path and app_quit.
std::span<const commands::CommandBinding> app_command_bindings();

// The program's version, major.minor.patch.
std::string_view program_version();

}  // namespace vontrel::app
