// reports: g_subprocess_new
// packages: gio-2.0
#include <gio/gio.h>
bool f(const char* p) { return g_subprocess_new(G_SUBPROCESS_FLAGS_NONE, nullptr, p, nullptr) != nullptr; }
