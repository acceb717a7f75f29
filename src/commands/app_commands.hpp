#pragma once
// Entries of the application family: version, launch mode, database path,
// second display close and the orderly end of the program.
#include "commands/call.hpp"

namespace vontrel::commands {

void app_get_version_entry(CommandCall call);
void app_get_launch_mode_entry(CommandCall call);
void app_close_second_display_entry(CommandCall call);
void get_pos_db_path_entry(CommandCall call);
void app_quit_entry(CommandCall call);

// The program's version, major.minor.patch.
std::string_view program_version();

}  // namespace vontrel::commands
