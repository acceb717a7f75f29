// reports: g_getenv,g_get_home_dir
// packages: gio-2.0
#include <glib.h>
bool f() { return g_getenv("PATH") != nullptr && g_get_home_dir() != nullptr; }
