// reports: GRegex matcher
// flags: -I/usr/include/glib-2.0
// flags: -I/usr/lib/x86_64-linux-gnu/glib-2.0/include
#include <glib.h>
bool f(const char* answer) { return g_regex_match_simple("id", answer, GRegexCompileFlags(0), GRegexMatchFlags(0)); }
