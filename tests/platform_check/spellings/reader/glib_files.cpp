// reports: g_file_set_contents,g_file_get_contents
// packages: gio-2.0
#include <glib.h>
bool f(const char* p, char** text, gsize* n) {
  // A failed write skips the read; after success the caller frees the text with g_free.
  return g_file_set_contents(p, "x", 1, nullptr) && g_file_get_contents(p, text, n, nullptr);
}
