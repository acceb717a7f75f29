// reports: g_file_set_contents
// packages: gio-2.0
#include <glib.h>
bool f(const char* p) { return g_file_set_contents(p, "x", 1, nullptr); }
