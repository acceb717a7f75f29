// reports: g_module_open,g_module_symbol
// packages: gmodule-2.0
#include <gmodule.h>
bool f(const char* p) {
  gpointer entry = nullptr;
  return g_module_symbol(g_module_open(p, G_MODULE_BIND_LAZY), "entry", &entry);
}
