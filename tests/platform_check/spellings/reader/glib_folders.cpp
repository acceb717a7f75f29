// reports: g_mkdir_with_parents
// packages: gio-2.0
#include <glib.h>
int f(const char* p) { return g_mkdir_with_parents(p, 0700); }
