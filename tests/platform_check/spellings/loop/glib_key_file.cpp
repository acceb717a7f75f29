// reports: g_key_file_load_from_file
// packages: gio-2.0
#include <glib.h>
bool f(const char* p) { return g_key_file_load_from_file(g_key_file_new(), p, G_KEY_FILE_NONE, nullptr); }
