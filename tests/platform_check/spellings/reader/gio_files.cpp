// reports: g_file_new_for_path,g_file_replace_contents
// packages: gio-2.0
#include <gio/gio.h>
bool f(const char* p) {
  // FALSE asks for no backup, and the private flag keeps a created file to its owner.
  return g_file_replace_contents(g_file_new_for_path(p), "x", 1, nullptr, FALSE, G_FILE_CREATE_PRIVATE, nullptr,
                                 nullptr, nullptr);
}
