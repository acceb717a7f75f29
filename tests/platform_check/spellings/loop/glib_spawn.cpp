// reports: g_spawn_command_line_sync
// packages: gio-2.0
#include <glib.h>
bool f(const char* command) { return g_spawn_command_line_sync(command, nullptr, nullptr, nullptr, nullptr); }
